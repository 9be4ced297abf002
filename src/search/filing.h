// Filing suggestions: up to three folders where a note (typically one in
// the Inbox) could go, each with a short reason a person can read.
//
// Three kinds of evidence speak for a folder, all derived data of the vault:
//   - notes similar to this one (a more-like-this search over its title and
//     body), each adding its score relative to the best one;
//   - the notes this one links to, 1.5 each;
//   - the filing history: similar notes the person filed into the folder
//     before, 1 each.
// A folder needs more than a single similar note to be proposed; the vault
// root, the Inbox, the Archive (with everything below them) and the note's
// own folder never are. Folders scoring under 0.4 × the best are dropped.
//
// Nothing is written, and nothing fails: a missing index or database, or a
// search or read that fails, only removes that kind of evidence.
#ifndef VELMO_SEARCH_FILING_H_
#define VELMO_SEARCH_FILING_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "search/schema.h"
#include "skelvan/core/searcher.h"
#include "skelvan/reader/index_reader.h"

namespace velmo::db {
class Database;
}  // namespace velmo::db

namespace velmo::search::filing {

// What speaks for one candidate folder.
struct Evidence {
  std::vector<std::string> links;  // link targets in the folder, once each, first met first
  uint64_t similar_count = 0;      // similar notes in the folder
  uint64_t filed_count = 0;        // of those, the ones filed into this very folder
  float similarity = 0.0f;         // their scores, each relative to the best similar note

  // similarity + 1.5 × links + filed_count, in 32-bit float arithmetic.
  float score() const;

  // The strongest evidence in words: "Links to {name}, which lives here" or
  // "Links to {name} and {n} more here" (the first link target's file name
  // without ".md"), else "You filed similar notes here", else "{n} similar
  // notes here".
  std::string reason() const;
};

struct Destination {
  std::string folder;  // vault-relative
  std::string reason;  // Evidence::reason

  // {"folder": ..., "reason": ...}.
  nlohmann::ordered_json to_json() const;
};

struct FolderSuggestions {
  std::vector<Destination> destinations;  // best first, at most 3

  // {"destinations": [...]}.
  nlohmann::ordered_json to_json() const;
};

// A note like the one being filed, with its more-like-this score.
struct SimilarNote {
  std::string path;
  float score;
};

// Note path -> the folder it was last filed into.
using FilingHistory = std::unordered_map<std::string, std::string>;

// The folder of a vault-relative path: the text before its last "/", empty
// for a note at the vault root.
std::string_view folder_of(std::string_view path);

// Whether `folder` may be proposed: not the vault root (empty), not "Inbox"
// or "Archive" nor anything below them. Exact and case-sensitive.
bool is_filing_destination(std::string_view folder);

// The notes most like the one at `path`, best first, at most 12: the best
// 13 hits of a more-like-this search over its stored title and body,
// without itself and without notes in the Inbox. Empty when the note is not
// in the index or a search or read fails.
std::vector<SimilarNote> similar_notes(const skelvan::core::Searcher& searcher,
                                       const SearchSchema& schema, std::string_view path);

// The ranking: the evidence of `similar` notes (in order, best first), of
// the `history` of filings and of the note's `link_targets` (in order of
// first occurrence), gathered by folder, filtered and turned into at most
// three destinations, best first (equal scores by folder name).
FolderSuggestions destinations_from(std::string_view path, std::span<const SimilarNote> similar,
                                    const FilingHistory& history,
                                    std::span<const std::string> link_targets);

// The whole computation for the note at `path` on the reader's current
// searcher (no reload), with the filing history and link targets of
// `database` when one is given.
FolderSuggestions suggest_destinations(const skelvan::reader::IndexReader& reader,
                                       const SearchSchema& schema, db::Database* database,
                                       std::string_view path);

}  // namespace velmo::search::filing

#endif  // VELMO_SEARCH_FILING_H_
