/*
 * Gives the index tests an app that records what it is told, a scratch vault to scan, and ways to
 * look into the index. The recorder's callbacks and readers share one mutex, so a test can read
 * while the indexer's thread writes. The index helpers ask for a new searcher on each call and,
 * without one, record a test failure and return zero or an empty result.
 */
#include "search/index/indexer_testing.h"

#include <gtest/gtest.h>

#include <fstream>

#include "skelvan/core/segment_reader.h"
#include "skelvan/query/term_query.h"
#include "skelvan/schema/term.h"

namespace velmo::search::index::testing {

// The handle points into this object, through &events_ and the captured `this`, so the
// RecordingApp must stay in place and outlive whatever holds the handle.
AppHandle RecordingApp::handle() {
  return AppHandle{&events_,
                   [this](std::string_view label) {
                     std::lock_guard lock(mu_);
                     marks_.emplace_back(label);
                   },
                   [this](std::string_view message) {
                     std::lock_guard lock(mu_);
                     lines_.emplace_back(message);
                   }};
}

std::vector<std::string> RecordingApp::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> RecordingApp::marks() const {
  std::lock_guard lock(mu_);
  return marks_;
}

TestVault::TestVault(velmo::testing::ScratchPlace place) : scratch_(place) {
  std::filesystem::create_directories(scratch_.path() / "vault");
  // canonical() fails on a path that does not exist, so the folder is made first. The data folder
  // is only named here, not created.
  root_ = std::filesystem::canonical(scratch_.path() / "vault");
  data_ = scratch_.path() / "data";
}

void TestVault::write(std::string_view rel, std::string_view text) const {
  const std::filesystem::path file = root_ / rel;
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the text is in the file before
  // write returns. Binary mode keeps line ends as given.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

void TestVault::remove(std::string_view rel) const { std::filesystem::remove(root_ / rel); }

uint64_t count_path(const skelvan::index::Index& index, const SearchSchema& schema,
                    std::string_view path) {
  auto searcher = committed_searcher(index);
  EXPECT_TRUE(searcher.has_value());
  if (!searcher) return 0;
  skelvan::query::TermQuery query(skelvan::schema::Term::from_field_text(schema.path, path),
                                  skelvan::schema::IndexRecordOption::kBasic);
  auto count = query.count(*searcher);
  EXPECT_TRUE(count.has_value());
  return count.value_or(0);
}

std::multimap<std::string, skelvan::document::SkelvanDocument> stored_documents(
    const skelvan::index::Index& index, const SearchSchema& schema) {
  std::multimap<std::string, skelvan::document::SkelvanDocument> docs;
  auto searcher = committed_searcher(index);
  EXPECT_TRUE(searcher.has_value());
  if (!searcher) return docs;
  for (uint32_t ord = 0; ord < searcher->segment_readers().size(); ++ord) {
    auto alive = searcher->segment_reader(ord).doc_ids_alive();
    while (auto doc = alive.next()) {
      auto stored = searcher->store_readers()[ord].get(*doc);
      EXPECT_TRUE(stored.has_value());
      if (!stored) continue;
      const auto* path = stored->get_first(schema.path);
      // `path` points into *stored, which is still whole when the key is copied: std::move is only
      // a cast. Two live documents of one note give two entries, so duplicates stay visible.
      docs.emplace(path ? path->as_str() : std::string(), std::move(*stored));
    }
  }
  return docs;
}

uint64_t max_docs(const skelvan::index::Index& index) {
  auto searcher = committed_searcher(index);
  EXPECT_TRUE(searcher.has_value());
  uint64_t total = 0;
  if (searcher) {
    for (const auto& segment : searcher->segment_readers()) total += segment.max_doc();
  }
  return total;
}

}  // namespace velmo::search::index::testing
