// The vault's index folder: the program's version file beside the engine's
// files, opening the index with the search schema (wiping a folder it cannot
// use), and taking the index's one writer.
//
// Folder: "<derived-data folder>/skelvan". The version file
// "velmo-index-version" holds exactly the decimal text "6" (one byte, no line
// end); any other content, or no file, means the folder was written by
// another version of the program and is rebuilt from the notes.
#ifndef VELMO_SEARCH_INDEX_INDEX_FOLDER_H_
#define VELMO_SEARCH_INDEX_INDEX_FOLDER_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "error/app_error.h"
#include "search/schema.h"
#include "skelvan/index/index.h"
#include "skelvan/writer/index_writer.h"

namespace velmo::search::index {

inline constexpr std::string_view kIndexFolderName = "skelvan";
inline constexpr std::string_view kIndexVersionFile = "velmo-index-version";
inline constexpr uint32_t kIndexVersion = 6;
// The writer's memory budget, shared by its indexing threads.
inline constexpr uint64_t kWriterBudgetBytes = 50'000'000;

// Succeeds when `folder`'s version file holds 6 (white space around it and a
// leading "+" accepted). Otherwise writes "[indexer] index version {found}
// != 6; rebuilding {folder}" (found: "None", or "Some(n)"), removes the whole
// folder, creates it again with its parents and writes "6" into the version
// file; a failure of those two is AppError::Io.
Result<void> ensure_index_version(const std::filesystem::path& folder);

// Opens the index in `folder`, or creates it with `schema`. A folder that
// cannot be opened is "skelvan open: {}", an index of another schema or
// format "skelvan index: {}" (the engine's text), both AppError::Generic.
Result<skelvan::index::Index> open_index(const std::filesystem::path& folder,
                                         const SearchSchema& schema);

// The index of `folder` made ready for this program: ensure_index_version
// and open_index; when the index cannot be opened, writes "[indexer] index
// dir incompatible ({message}); wiping {folder} and rebuilding", removes the
// folder and tries both once more; the second failure is returned.
Result<skelvan::index::Index> open_index_folder(const std::filesystem::path& folder,
                                                const SearchSchema& schema);

// How long opening the writer waits for a writer lock held elsewhere (the
// task of a vault's previous Indexer ending): `attempts` tries `pause` apart.
struct WriterLockWait {
  int attempts = 101;
  std::chrono::milliseconds pause{50};
};

// Opens the index's writer with kWriterBudgetBytes, trying again while the
// writer lock is held. Any other failure, or the lock still held at the last
// attempt, is AppError::Generic "skelvan writer: {engine's text}".
Result<skelvan::writer::IndexWriter> open_writer(const skelvan::index::Index& index,
                                                 WriterLockWait wait = {});

}  // namespace velmo::search::index

#endif  // VELMO_SEARCH_INDEX_INDEX_FOLDER_H_
