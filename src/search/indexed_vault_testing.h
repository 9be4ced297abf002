// A small vault written note by note and indexed by a real Indexer, for the
// tests of what reads the index (ranking, ranked search, tag counts).
#ifndef VELMO_SEARCH_INDEXED_VAULT_TESTING_H_
#define VELMO_SEARCH_INDEXED_VAULT_TESTING_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "search/index/indexer.h"
#include "search/index/indexer_testing.h"

namespace velmo::search::testing {

class IndexedVault {
 public:
  IndexedVault() = default;
  ~IndexedVault();
  IndexedVault(const IndexedVault&) = delete;
  IndexedVault& operator=(const IndexedVault&) = delete;

  // Writes the note at `rel` with its modification time at `modified_at`
  // (Unix seconds). After open(), the watcher may queue jobs for it.
  void write(std::string_view rel, std::string_view text, int64_t modified_at);

  // Opens the index, waits for the first full scan's commit and reloads the
  // reader; a test fails when that takes longer than a minute.
  Indexer& open();

  // Waits until the indexer task has emitted "velmo:index-committed" `count`
  // times in all, the first scan's included; false after a minute.
  bool wait_for_commits(size_t count);

  Indexer& indexer() { return *indexer_; }
  // The derived-data folder, where the indexer task keeps its database.
  const std::filesystem::path& data_dir() const { return vault_.data(); }

 private:
  index::testing::TestVault vault_;
  index::testing::RecordingApp app_;
  std::optional<Indexer> indexer_;
};

}  // namespace velmo::search::testing

#endif  // VELMO_SEARCH_INDEXED_VAULT_TESTING_H_
