// Merges on disk: the segment updater with the index merger.
#include "skelvan/indexer/merge_segments.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "skelvan/indexer/apply_deletes.h"
#include "skelvan/indexer/merged_postings.h"
#include "skelvan/indexer/segment_updater.h"
#include "skelvan/indexer/test_index.h"

namespace skelvan::indexer {
namespace {

using namespace testing;  // NOLINT: the fixtures' helpers

// Names in the index folder ending with `suffix`.
size_t count_files(const TempFolder& folder, std::string_view suffix) {
  size_t n = 0;
  for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
    if (file.path().filename().string().ends_with(suffix)) ++n;
  }
  return n;
}

// The real merge, held at its start until released.
class GatedMerge {
 public:
  // The returned function keeps a pointer to this gate, so the gate must outlive every merge that
  // runs it.
  MergeFunction function() {
    return [this](const index::Index& index, std::vector<SegmentEntry> entries,
                  OperationStamp target, std::stop_token stop) {
      {
        std::unique_lock lock(mutex_);
        started_ = true;
        changed_.notify_all();
        // Once opened the gate stays open, so later merges pass straight through. A stop request
        // does not end this wait; only open does.
        changed_.wait(lock, [&] { return open_; });
      }
      // The block above has released the mutex, so the merge itself runs without holding it.
      return merge_segments(index, std::move(entries), target, std::move(stop));
    };
  }
  void wait_started() {
    std::unique_lock lock(mutex_);
    // Returns at once when a merge has already started, so it does not matter which thread gets
    // here first.
    changed_.wait(lock, [&] { return started_; });
  }
  void open() {
    {
      // Setting the flag under the mutex keeps a waiter from missing the change between its test
      // of open_ and its sleep.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;                 // guards started_ and open_
  std::condition_variable changed_;  // started, or opened
  bool started_ = false;
  bool open_ = false;
};

class MergeSegmentsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Must come before the wait below: a merge still held at the gate would never end, and the
    // wait would block for good. Tests that call merge_segments directly have no updater to shut
    // down.
    gate_.open();
    if (updater_) {
      updater_->kill();
      updater_->wait_merging_threads();
    }
  }

  void create(MergeFunction merge) {
    auto updater = SegmentUpdater::create(index_, Stamper(1000), queue_.cursor(), std::move(merge));
    ASSERT_TRUE(updater.has_value()) << updater.error().to_string();
    updater_.emplace(std::move(*updater));
  }

  // Does what adding a written segment takes: write the notes, apply the queued deletes to them
  // and hand the entry to the updater.
  void add_segment(const std::vector<Note>& notes) {
    WrittenSegment written = write_segment(index_, notes);
    DeleteCursor cursor = queue_.cursor();
    auto alive = apply_deletes(written.segment, cursor, written.opstamps);
    ASSERT_TRUE(alive.has_value());
    SegmentEntry entry{written.segment.meta(), std::move(*alive), cursor};
    // Waiting for the task makes the segments arrive one at a time, in the order of the calls.
    ASSERT_TRUE(updater_->schedule_add_segment(std::move(entry)).wait().has_value());
  }

  TempFolder folder_;
  index::Index index_ = open_index(folder_);
  DeleteQueue queue_;
  GatedMerge gate_;  // outlives every merge: TearDown waits for them
  // Declared last and so destroyed first, while the index, the queue and the gate still exist.
  std::optional<SegmentUpdater> updater_;
};

TEST_F(MergeSegmentsTest, EightSmallUncommittedSegmentsBecomeOneOnDisk) {
  auto updater = SegmentUpdater::create(index_, Stamper(1000), queue_.cursor());
  ASSERT_TRUE(updater.has_value());
  updater_.emplace(std::move(*updater));
  // Eight segments are just enough for the default policy, and with two documents each they all
  // fall into its lowest level. The stamps run on from segment to segment: i = 3 gives 6 and 7.
  for (OperationStamp i = 0; i < 8; ++i) add_segment({{2 * i, "a"}, {2 * i + 1, "b"}});
  // Waiting before the commit lets the merge finish among the uncommitted segments, so that the
  // commit stores one segment.
  updater_->wait_merging_threads();
  ASSERT_TRUE(updater_->schedule_commit(2000, std::nullopt).wait().has_value());

  const index::IndexMeta stored = index_.load_metas().value();
  ASSERT_EQ(stored.segments.size(), 1u);
  EXPECT_EQ(stored.segments[0].max_doc(), 16u);
  EXPECT_EQ(alive_docs(index_.segment(stored.segments[0])).size(), 16u);
  // The sources' files were collected at the end of the merge.
  EXPECT_EQ(count_files(folder_, ".idx"), 1u);
  EXPECT_EQ(count_files(folder_, ".store"), 1u);
}

TEST_F(MergeSegmentsTest, ACommitDuringAMergeHasItsDeletesCaughtUpByTheMergedSegment) {
  create(gate_.function());
  for (OperationStamp i = 0; i < 8; ++i) add_segment({{2 * i, "a"}, {2 * i + 1, "b"}});
  // From here on the merge has its entries and its target, so the delete queued next cannot become
  // part of them.
  gate_.wait_started();
  // After the merge's target: the merge does not apply it, the commit does.
  delete_word(queue_, 1500, "b");
  // The commit completes while the merge is still held at the gate, so it stores the unmerged
  // sources first.
  ASSERT_TRUE(updater_->schedule_commit(1600, "during").wait().has_value());
  gate_.open();
  updater_->wait_merging_threads();

  const index::IndexMeta stored = index_.load_metas().value();
  EXPECT_EQ(stored.opstamp, 1600u);
  EXPECT_EQ(stored.payload, "during");
  ASSERT_EQ(stored.segments.size(), 1u);
  // All 16 documents are still counted, which shows that the merge wrote the "b" notes too. The 8
  // deletes, one per source, were then applied to the merged segment at the commit's stamp,
  // leaving 8 alive.
  EXPECT_EQ(stored.segments[0].max_doc(), 16u);
  EXPECT_EQ(stored.segments[0].num_deleted_docs(), 8u);
  EXPECT_EQ(stored.segments[0].delete_opstamp(), 1600u);
  EXPECT_EQ(alive_docs(index_.segment(stored.segments[0])).size(), 8u);
  EXPECT_EQ(count_files(folder_, ".idx"), 1u);
}

TEST_F(MergeSegmentsTest, SourcesWithoutALiveDocumentWriteNothing) {
  const WrittenSegment first = write_segment(index_, {{1, "a"}});
  const WrittenSegment second = write_segment(index_, {{2, "b"}, {3, "c"}});
  std::vector<SegmentEntry> entries;
  for (const WrittenSegment* written : {&first, &second}) {
    const index::SegmentMeta& meta = written->segment.meta();
    // Marks as many documents deleted as the segment has, 1 and 2 here, so the live count adds up
    // to 0 and the merge returns before it creates a segment.
    entries.push_back({meta.with_delete_meta(meta.max_doc(), 5), std::nullopt, queue_.cursor()});
  }
  // Taken once the sources are on disk, for comparison with the count after the merge.
  const size_t files = count_files(folder_, "");
  auto merged = merge_segments(index_, std::move(entries), 10);
  ASSERT_TRUE(merged.has_value()) << merged.error().to_string();
  EXPECT_EQ(*merged, std::nullopt);
  EXPECT_EQ(count_files(folder_, ""), files);
}

TEST_F(MergeSegmentsTest, AStoppedMergeEndsWithItsErrorAndLeavesTheSources) {
  const WrittenSegment first = write_segment(index_, {{1, "a"}});
  const WrittenSegment second = write_segment(index_, {{2, "b"}});
  std::stop_source stop;
  // Requested before the call, so the outcome does not depend on timing. Both sources hold a live
  // document, so the merge gets past its early return and has to notice the stop.
  stop.request_stop();
  auto merged = merge_segments(index_,
                               {{first.segment.meta(), std::nullopt, queue_.cursor()},
                                {second.segment.meta(), std::nullopt, queue_.cursor()}},
                               10, stop.get_token());
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().to_string(),
            SkelvanError::system_error(std::string(kMergeCancelled)).to_string());
  // The source can still be opened and read after the cancelled merge.
  EXPECT_EQ(alive_docs(index_.segment(first.segment.meta())).size(), 1u);
}

TEST_F(MergeSegmentsTest, AMergeThatFailsLeavesItsSourcesAsTheyWere) {
  const WrittenSegment written = write_segment(index_, {{1, "a"}, {2, "b"}});
  SegmentEntry sound{written.segment.meta(), std::nullopt, queue_.cursor()};
  // Its meta claims three documents but no files were written for it, so it counts as live and the
  // merge fails on reading it.
  SegmentEntry unwritten{index_.new_segment().with_max_doc(3).meta(), std::nullopt,
                         queue_.cursor()};
  auto merged = merge_segments(index_, {sound, unwritten}, 10);
  ASSERT_FALSE(merged.has_value());
  // The braces above pass copies of the entries, and the caller's own meta must show no deletes
  // after the failure.
  EXPECT_EQ(sound.meta.deletes(), std::nullopt);
}

}  // namespace
}  // namespace skelvan::indexer
