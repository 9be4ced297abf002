// Helpers of the indexer's tests: a vault with its derived-data folder, an
// application handle that records lines and marks, and views of what the
// index holds after a commit.
#ifndef VELMO_SEARCH_INDEX_INDEXER_TESTING_H_
#define VELMO_SEARCH_INDEX_INDEXER_TESTING_H_

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/fake/recording_event_sink.h"
#include "search/index/indexer_task.h"
#include "search/index/stored_hashes.h"
#include "search/schema.h"
#include "skelvan/document/document.h"
#include "skelvan/index/index.h"
#include "testing/scratch_folder.h"

namespace velmo::search::index::testing {

// The "[indexer]" lines and timing marks of a task, and its events.
class RecordingApp {
 public:
  AppHandle handle();

  std::vector<std::string> lines() const;
  std::vector<std::string> marks() const;
  runtime::fake::RecordingEventSink& events() { return events_; }

 private:
  mutable std::mutex mu_;           // guards lines_ and marks_
  std::vector<std::string> lines_;  // messages, without "[indexer] "
  std::vector<std::string> marks_;  // labels
  runtime::fake::RecordingEventSink events_;
};

// A vault ("vault") and its derived-data folder ("data") in a scratch folder.
class TestVault {
 public:
  explicit TestVault(velmo::testing::ScratchPlace place = velmo::testing::ScratchPlace::kBuildTree);
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& data() const { return data_; }
  std::filesystem::path index_folder() const { return data_ / "skelvan"; }
  // Writes a note (parents created).
  void write(std::string_view rel, std::string_view text) const;
  void remove(std::string_view rel) const;

 private:
  velmo::testing::ScratchFolder scratch_;
  std::filesystem::path root_;  // canonical
  std::filesystem::path data_;
};

// How many live documents of the last commit hold the path term `path`.
uint64_t count_path(const skelvan::index::Index& index, const SearchSchema& schema,
                    std::string_view path);

// The stored documents of the last commit, by path (several per path kept).
std::multimap<std::string, skelvan::document::SkelvanDocument> stored_documents(
    const skelvan::index::Index& index, const SearchSchema& schema);

// Documents ever added, deleted ones included, over the last commit.
uint64_t max_docs(const skelvan::index::Index& index);

}  // namespace velmo::search::index::testing

#endif  // VELMO_SEARCH_INDEX_INDEXER_TESTING_H_
