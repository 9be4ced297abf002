// The content hash of every note the index holds, as the full scan reads it
// to skip notes whose text has not changed since they were indexed.
#ifndef VELMO_SEARCH_INDEX_STORED_HASHES_H_
#define VELMO_SEARCH_INDEX_STORED_HASHES_H_

#include <string>
#include <unordered_map>

#include "error/app_error.h"
#include "pathtext/path_text.h"
#include "search/schema.h"
#include "skelvan/core/searcher.h"
#include "skelvan/index/index.h"

namespace velmo::search::index {

// Note path -> content hash; looked up by a view of a path, as a scan asks
// for each of its notes.
using HashMap = std::unordered_map<std::string, std::string, pathtext::StringHash, std::equal_to<>>;

// A searcher over the index's last commit as it is on disk now, from a
// reader of its own reloaded once, for readers that must not wait for a
// reload on commit (the full scan). AppError::Generic "hash reader: {}" when
// the reader cannot be built, "hash reload: {}" when the commit cannot be
// read.
Result<skelvan::core::Searcher> committed_searcher(const skelvan::index::Index& index);

// What a full scan learns of the last commit: every note's hash, and whether
// that map names every document the commit holds.
struct StoredHashes {
  HashMap by_path;
  // Every live document was read, held a path and was the only one of its
  // path: a path absent from by_path has no document in the commit.
  bool complete = true;
};

// Every live document's stored "path" and "hash" of the last commit, as
// read_existing_hashes gives them, and whether they account for every live
// document. Its errors.
Result<StoredHashes> read_stored_hashes(const skelvan::index::Index& index,
                                        const SearchSchema& schema);

// Every live document's stored "path" and "hash" of the last commit. A
// document that cannot be read, or whose path is not text or empty, is
// skipped; a value that is not text counts as empty; a later document of a
// path replaces an earlier one. An empty index gives the empty map without a
// search. AppError::Generic "hash reader: {}" or "hash search: {}".
Result<HashMap> read_existing_hashes(const skelvan::index::Index& index,
                                     const SearchSchema& schema);

}  // namespace velmo::search::index

#endif  // VELMO_SEARCH_INDEX_STORED_HASHES_H_
