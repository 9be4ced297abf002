// Merges as the segment updater schedules them, through a merge function
// that stands in for the index merger: which segments merge, when, up to
// which stamp, and what the registers and "meta.json" hold afterwards.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "skelvan/indexer/merge_segments.h"
#include "skelvan/indexer/merged_postings.h"
#include "skelvan/indexer/segment_updater.h"
#include "skelvan/indexer/test_index.h"

namespace skelvan::indexer {
namespace {

using namespace testing;  // NOLINT: the fixtures' helpers

// Merges that only count: the merged segment has no files, only a meta
// holding the sources' live documents (or, after merge_for_real, the
// merger's segment). A merge may be held until released, or until its stop
// token ends it as the merger would.
class FakeMerges {
 public:
  struct Call {
    std::vector<index::SegmentId> ids;
    OperationStamp target;
  };

  MergeFunction function() {
    return [this](const index::Index& index, std::vector<SegmentEntry> entries,
                  OperationStamp target,
                  std::stop_token stop) -> SkelvanResult<std::optional<SegmentEntry>> {
      std::unique_lock lock(mutex_);
      Call call{{}, target};
      uint32_t live = 0;
      for (const SegmentEntry& entry : entries) {
        call.ids.push_back(entry.segment_id());
        live += entry.meta.num_docs();
      }
      calls_.push_back(std::move(call));
      changed_.notify_all();
      if (!changed_.wait(lock, stop, [&] { return !held_; })) {
        return std::unexpected(SkelvanError::system_error(std::string(kMergeCancelled)));
      }
      if (for_real_) {
        lock.unlock();
        return merge_segments(index, std::move(entries), target, stop);
      }
      if (live == 0 || write_nothing_) return std::nullopt;
      index::Segment merged = index.new_segment().with_max_doc(live);
      merged.meta().untrack_temp_docstore();
      return SegmentEntry{merged.meta(), std::nullopt, entries.front().delete_cursor};
    };
  }

  // Every merge from now on writes a segment as the updater's own would.
  void merge_for_real() {
    std::lock_guard lock(mutex_);
    for_real_ = true;
  }
  // Every merge from now on finds no live document.
  void write_nothing() {
    std::lock_guard lock(mutex_);
    write_nothing_ = true;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Blocks until `n` merges have started.
  void wait_for(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return calls_.size() >= n; });
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;                 // guards calls_ and held_
  std::condition_variable_any changed_;  // a merge started, or released
  std::vector<Call> calls_;
  bool held_ = false;
  bool write_nothing_ = false;
  bool for_real_ = false;
};

class SegmentUpdaterMergeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    merges_.release();
    updater_.kill();
    updater_.wait_merging_threads();
  }

  SegmentUpdater create() {
    auto updater = SegmentUpdater::create(index_, stamper_, queue_.cursor(), merges_.function());
    EXPECT_TRUE(updater.has_value()) << updater.error().to_string();
    return std::move(*updater);
  }

  // Adds a segment of one note, as a worker does; returns its id.
  index::SegmentId add_segment(OperationStamp opstamp, std::string body = "a") {
    WrittenSegment written = write_segment(index_, {{opstamp, std::move(body)}});
    SegmentEntry entry{written.segment.meta(), std::nullopt, queue_.cursor()};
    EXPECT_TRUE(updater_.schedule_add_segment(std::move(entry)).wait().has_value());
    return written.segment.id();
  }

  std::vector<index::SegmentId> sorted_ids_in_inventory() {
    std::vector<index::SegmentId> alive;
    for (const index::SegmentMeta& meta : index_.inventory().all()) alive.push_back(meta.id());
    return sorted(std::move(alive));
  }
  static std::vector<index::SegmentId> sorted(std::vector<index::SegmentId> ids) {
    std::ranges::sort(ids);
    return ids;
  }

  std::vector<uint32_t> committed_max_docs() {
    auto stored = index_.load_metas();
    EXPECT_TRUE(stored.has_value());
    std::vector<uint32_t> out;
    for (const index::SegmentMeta& meta : stored->segments) out.push_back(meta.max_doc());
    return out;
  }

  TempFolder folder_;
  index::Index index_ = open_index(folder_);
  Stamper stamper_{100};
  DeleteQueue queue_;
  FakeMerges merges_;  // outlives every merge: TearDown waits for them
  SegmentUpdater updater_ = create();
};

TEST_F(SegmentUpdaterMergeTest, TheEighthUncommittedSegmentStartsOneMergeOfAllEight) {
  std::vector<index::SegmentId> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(add_segment(i));
  updater_.wait_merging_threads();
  EXPECT_TRUE(merges_.calls().empty());

  ids.push_back(add_segment(7));
  updater_.wait_merging_threads();
  ASSERT_EQ(merges_.calls().size(), 1u);
  std::vector<index::SegmentId> merged = merges_.calls()[0].ids;
  std::ranges::sort(merged);
  std::ranges::sort(ids);
  EXPECT_EQ(merged, ids);
  // The stamp drawn by the eighth segment's look for merges: the 8th drawn.
  EXPECT_EQ(merges_.calls()[0].target, 107u);

  ASSERT_TRUE(updater_.schedule_commit(200, std::nullopt).wait().has_value());
  EXPECT_EQ(committed_max_docs(), std::vector<uint32_t>{8});
}

TEST_F(SegmentUpdaterMergeTest, SegmentsInAMergeAreNotOfferedAgain) {
  merges_.hold();
  for (int i = 0; i < 8; ++i) add_segment(i);
  merges_.wait_for(1);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(updater_
                    .schedule_task<void>([this]() -> SkelvanResult<void> {
                      updater_.consider_merge_options();
                      return {};
                    })
                    .wait()
                    .has_value());
  }
  merges_.release();
  updater_.wait_merging_threads();
  EXPECT_EQ(merges_.calls().size(), 1u);
  EXPECT_TRUE(updater_.merge_operations().segment_in_merge().empty());
}

TEST_F(SegmentUpdaterMergeTest, CommittedSegmentsMergeUpToTheCommitStamp) {
  for (int i = 0; i < 4; ++i) add_segment(i);
  ASSERT_TRUE(updater_.schedule_commit(150, std::nullopt).wait().has_value());
  for (int i = 0; i < 4; ++i) add_segment(160 + i);
  ASSERT_TRUE(updater_.schedule_commit(170, "second").wait().has_value());
  updater_.wait_merging_threads();

  ASSERT_EQ(merges_.calls().size(), 1u);
  EXPECT_EQ(merges_.calls()[0].target, 170u);
  // The merged segment replaced its committed sources in "meta.json", saved
  // again with the last commit's stamp and payload.
  EXPECT_EQ(committed_max_docs(), std::vector<uint32_t>{8});
  auto stored = index_.load_metas();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->opstamp, 170u);
  EXPECT_EQ(stored->payload, "second");
}

TEST_F(SegmentUpdaterMergeTest, AMergeThatWritesNothingDropsItsCommittedSourcesFromMetaJson) {
  merges_.write_nothing();
  for (int i = 0; i < 4; ++i) add_segment(i);
  ASSERT_TRUE(updater_.schedule_commit(150, std::nullopt).wait().has_value());
  for (int i = 0; i < 4; ++i) add_segment(160 + i);
  ASSERT_TRUE(updater_.schedule_commit(170, std::nullopt).wait().has_value());
  updater_.wait_merging_threads();
  ASSERT_EQ(merges_.calls().size(), 1u);
  EXPECT_EQ(committed_max_docs(), std::vector<uint32_t>{});
  EXPECT_EQ(index_.load_metas()->opstamp, 170u);
}

TEST_F(SegmentUpdaterMergeTest, ACommitDuringAMergeFindsTheMergedSegmentInTheCommittedRegister) {
  merges_.hold();
  for (int i = 0; i < 8; ++i) add_segment(i);
  merges_.wait_for(1);
  ASSERT_TRUE(updater_.schedule_commit(150, "during").wait().has_value());
  EXPECT_EQ(committed_max_docs().size(), 8u);

  merges_.release();
  updater_.wait_merging_threads();
  EXPECT_EQ(committed_max_docs(), std::vector<uint32_t>{8});
  auto stored = index_.load_metas();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->opstamp, 150u);
  EXPECT_EQ(stored->payload, "during");
}

TEST_F(SegmentUpdaterMergeTest, KillingTheUpdaterDuringAMergeKeepsTheSources) {
  merges_.hold();
  std::vector<index::SegmentId> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(add_segment(i));
  merges_.wait_for(1);
  updater_.kill();
  merges_.release();
  updater_.wait_merging_threads();

  // The merged segment was never registered: only the sources' metas live.
  EXPECT_EQ(sorted_ids_in_inventory(), sorted(ids));
  EXPECT_TRUE(updater_.merge_operations().segment_in_merge().empty());
}

// The writer's closing must not wait for a merge that nobody will
// register: the kill asks the running merge to stop.
TEST_F(SegmentUpdaterMergeTest, KillingTheUpdaterStopsARunningMerge) {
  merges_.hold();
  std::vector<index::SegmentId> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(add_segment(i));
  merges_.wait_for(1);
  updater_.kill();
  updater_.wait_merging_threads();  // returns while the merge is still held

  EXPECT_EQ(sorted_ids_in_inventory(), sorted(ids));
  EXPECT_TRUE(updater_.merge_operations().segment_in_merge().empty());
}

// A delete-heavy run: in every round half of the segments being merged
// lose all their documents to a commit. The commit keeps them until their
// merge ends and replaces them, so no merge is thrown away and each round
// leaves one segment, as the merge policy allows.
TEST_F(SegmentUpdaterMergeTest, SegmentsEmptiedDuringTheirMergeAreMergedAway) {
  merges_.merge_for_real();
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    merges_.hold();
    const auto base = static_cast<OperationStamp>(1000 * (round + 1));
    for (int i = 0; i < 8; ++i) add_segment(base + i, fmt::format("r{}s{}", round, i));
    merges_.wait_for(static_cast<size_t>(round) + 1);
    for (int i = 0; i < 4; ++i) {
      delete_word(queue_, base + 100 + i, fmt::format("r{}s{}", round, i));
    }
    ASSERT_TRUE(updater_.schedule_commit(base + 200, std::nullopt).wait().has_value());
    merges_.release();
    updater_.wait_merging_threads();
  }
  EXPECT_EQ(merges_.calls().size(), size_t{kRounds});
  EXPECT_TRUE(updater_.merge_operations().segment_in_merge().empty());
  auto stored = index_.load_metas();
  ASSERT_TRUE(stored.has_value());
  std::vector<std::pair<uint32_t, uint32_t>> docs;  // max_doc, live
  for (const index::SegmentMeta& meta : stored->segments) {
    docs.emplace_back(meta.max_doc(), meta.num_docs());
    EXPECT_EQ(alive_docs(index_.segment(meta)).size(), meta.num_docs());
  }
  EXPECT_EQ(docs, (std::vector<std::pair<uint32_t, uint32_t>>(kRounds, {8, 4})));
  EXPECT_TRUE(updater_.get_merge_policy()->compute_merge_candidates(stored->segments).empty());
}

TEST_F(SegmentUpdaterMergeTest, AMergeEndedAfterTheKillReportsIt) {
  updater_.kill();
  auto ended = updater_.end_merge(MergeOperation(updater_.merge_operations(), 1, {}), std::nullopt);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().to_string(),
            SkelvanError::system_error("Segment updater killed").to_string());
}

}  // namespace
}  // namespace skelvan::indexer
