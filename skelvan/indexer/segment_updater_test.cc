/*
 * Tests a SegmentUpdater through its handle: commits, "meta.json", deletes, file collection,
 * refusal once killed and tasks running one at a time. A fixture test typically writes small
 * segments to a temporary folder, registers them, queues deletes under chosen stamps, commits at
 * another chosen stamp and compares the updater's active meta with what the folder holds. Updater
 * and test share the index, the stamp counter and the delete queue, so a delete the test pushes
 * reaches segments registered earlier. Futures are waited for before results are read, because the
 * work happens on the updater's thread.
 */
#include "skelvan/indexer/segment_updater.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "skelvan/index/save_metas.h"
#include "skelvan/index/segment.h"
#include "skelvan/indexer/apply_deletes.h"
#include "skelvan/indexer/test_index.h"

namespace skelvan::indexer {
namespace {

using namespace testing;  // NOLINT: the fixtures' helpers
using index::SegmentFileKind;

// Holds what an updater is built on, not the updater itself: each test creates its own as a local,
// whose handle is gone before the queue, index and folder are. A test can thus also prepare
// "meta.json" before it calls create().
class SegmentUpdaterTest : public ::testing::Test {
 protected:
  // Without merges, so that the segments each test hands in stay as they are.
  SegmentUpdater create() {
    // MergeFunction() is an empty std::function and can yield no merged segment. The fixture's
    // tests register at most three segments, well below the eight at which the merge policy picks
    // a merge.
    auto updater = SegmentUpdater::create(index_, stamper_, queue_.cursor(), MergeFunction());
    EXPECT_TRUE(updater.has_value()) << updater.error().to_string();
    return std::move(*updater);
  }

  // Registers a segment of `notes` as a worker does: deletes queued so far
  // applied in memory, then handed to the updater, waited for.
  void add_segment(const SegmentUpdater& updater, const std::vector<Note>& notes) {
    WrittenSegment written = write_segment(index_, notes);
    DeleteCursor cursor = queue_.cursor();
    // The documents' stamps go along so that a delete can spare documents added after it. The
    // cursor then travels in the entry, from which a later commit finds the deletes queued
    // afterwards.
    auto alive = apply_deletes(written.segment, cursor, written.opstamps);
    ASSERT_TRUE(alive.has_value());
    SegmentEntry entry{written.segment.meta(), std::move(*alive), cursor};
    ASSERT_TRUE(updater.schedule_add_segment(std::move(entry)).wait().has_value());
  }

  // Keeps the order of the list, so comparing the result checks the sorting as well as the sizes.
  static std::vector<uint32_t> max_docs(const index::IndexMeta& meta) {
    std::vector<uint32_t> out;
    for (const index::SegmentMeta& segment : meta.segments) out.push_back(segment.max_doc());
    return out;
  }

  TempFolder folder_;
  index::Index index_ = open_index(folder_);
  // The first stamp drawn is 100. The updater's copy draws from the same counter, so its draws
  // show up as gaps in the numbers a test draws.
  Stamper stamper_{100};
  DeleteQueue queue_;
};

TEST_F(SegmentUpdaterTest, ACommitWithoutSegmentsSavesAnEmptyListAndItsStamp) {
  const SegmentUpdater updater = create();
  // Stamp 7 lies below the counter's 100: a commit saves the stamp it is handed, not one it draws.
  auto committed = updater.schedule_commit(7, "first").wait();
  ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  EXPECT_EQ(*committed, 7u);
  auto stored = index_.load_metas();
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->segments.empty());
  EXPECT_EQ(stored->opstamp, 7u);
  EXPECT_EQ(stored->payload, "first");
  EXPECT_EQ(updater.load_meta()->opstamp, 7u);
  const std::string text = folder_.read(index::kMetaFilepath);
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
}

TEST_F(SegmentUpdaterTest, MetaJsonListsSegmentsLargestFirstByteForByte) {
  const SegmentUpdater updater = create();
  add_segment(updater, {{1, "a"}});
  // Segments arrive with 1, 3 and 2 documents, so neither the order of arrival nor its reverse
  // gives the expected 3, 2, 1.
  add_segment(updater, {{2, "a"}, {3, "b"}, {4, "c"}});
  add_segment(updater, {{5, "a"}, {6, "b"}});
  ASSERT_TRUE(updater.schedule_commit(110, std::nullopt).wait().has_value());

  const std::vector<index::SegmentMeta>& segments = updater.load_meta()->segments;
  ASSERT_EQ(max_docs(*updater.load_meta()), (std::vector<uint32_t>{3, 2, 1}));
  // Segment ids are new in each run, so they are taken from the active meta and spliced into the
  // text. A segment without deletes is written with null, and a commit without a payload writes no
  // payload key.
  const std::string expected = std::string(R"({
  "index_settings": {
    "docstore_compression": "lz4",
    "docstore_compress_dedicated_thread": false,
    "docstore_blocksize": 16384
  },
  "segments": [
    {
      "segment_id": ")") + segments[0].id().hyphenated_string() +
                               R"(",
      "max_doc": 3,
      "deletes": null
    },
    {
      "segment_id": ")" + segments[1].id().hyphenated_string() +
                               R"(",
      "max_doc": 2,
      "deletes": null
    },
    {
      "segment_id": ")" + segments[2].id().hyphenated_string() +
                               R"(",
      "max_doc": 1,
      "deletes": null
    }
  ],
  "schema": [
    {
      "name": "body",
      "type": "text",
      "options": {
        "indexing": {
          "record": "position",
          "fieldnorms": true,
          "tokenizer": "whitespace"
        },
        "stored": true,
        "fast": false
      }
    }
  ],
  "opstamp": 110
}
)";
  EXPECT_EQ(folder_.read(index::kMetaFilepath), expected);
}

TEST_F(SegmentUpdaterTest, ASegmentWhoseDocumentsAreAllDeletedLeavesMetaJsonAndItsFiles) {
  const SegmentUpdater updater = create();
  add_segment(updater, {{1, "a"}, {2, "a"}});
  add_segment(updater, {{3, "b"}});
  ASSERT_TRUE(updater.schedule_commit(110, std::nullopt).wait().has_value());
  // A reader's snapshot of the segment outlives the commit.
  std::optional<index::SegmentMeta> held = updater.load_meta()->segments[0];
  // Largest first puts the two-document segment at index 0. The paths below are copied out as
  // strings because they are needed after held is reset.
  ASSERT_EQ(held->max_doc(), 2u);
  const std::string postings = held->relative_path(SegmentFileKind::kPostings);
  const std::string store = held->relative_path(SegmentFileKind::kStore);
  const std::string id = held->id().uuid_string();
  // Stamp 120 is later than both documents (1 and 2) and not past the commit at 130, so that
  // commit empties the segment. The other segment holds only "b" and is not matched.
  delete_word(queue_, 120, "a");
  ASSERT_TRUE(updater.schedule_commit(130, std::nullopt).wait().has_value());

  EXPECT_EQ(max_docs(*updater.load_meta()), std::vector<uint32_t>{1});
  EXPECT_EQ(max_docs(*index_.load_metas()), std::vector<uint32_t>{1});
  // The meta the reader holds keeps the files; the delete file the commit
  // wrote names the emptied segment in no live meta and is gone.
  EXPECT_TRUE(folder_.has(postings));
  EXPECT_FALSE(folder_.has(id + ".130.del"));
  held.reset();
  // The commit's own collection ran while held still named the files, so a second one is needed to
  // delete them.
  ASSERT_TRUE(garbage_collect_files(updater).has_value());
  EXPECT_FALSE(folder_.has(postings));
  EXPECT_FALSE(folder_.has(store));
  // The kept segment's files stay.
  EXPECT_TRUE(folder_.has(updater.load_meta()->segments[0].relative_path(SegmentFileKind::kStore)));
}

TEST_F(SegmentUpdaterTest, ACommitBringsEveryDeleteUpToItsStamp) {
  const SegmentUpdater updater = create();
  add_segment(updater, {{1, "a"}, {2, "b"}, {3, "c"}});
  ASSERT_TRUE(updater.schedule_commit(110, std::nullopt).wait().has_value());
  delete_word(queue_, 111, "a");  // reaches the committed segment
  add_segment(updater, {{112, "a"}, {113, "c"}});
  delete_word(queue_, 114, "c");  // reaches both
  delete_word(queue_, 200, "b");  // after the commit
  ASSERT_TRUE(updater.schedule_commit(120, std::nullopt).wait().has_value());

  const std::vector<index::SegmentMeta> segments = updater.load_meta()->segments;
  ASSERT_EQ(max_docs(*updater.load_meta()), (std::vector<uint32_t>{3, 2}));
  EXPECT_EQ(segments[0].delete_opstamp(), 120u);
  // Documents 0, 1 and 2 are "a", "b" and "c": the delete at 111 removes 0, the one at 114 removes
  // 2, and the one at 200 lies past the commit's 120, so 1 stays.
  EXPECT_EQ(alive_docs(index_.segment(segments[0])), std::vector<DocId>{1});
  EXPECT_EQ(segments[1].delete_opstamp(), 120u);
  // Document 0, "a", was added at 112, after the delete of "a" at 111, and survives. Document 1,
  // "c", was added at 113 and falls to the delete at 114.
  EXPECT_EQ(alive_docs(index_.segment(segments[1])), std::vector<DocId>{0});
}

TEST_F(SegmentUpdaterTest, AFailedCommitLeavesMetaJsonAndTheRegisters) {
  const SegmentUpdater updater = create();
  add_segment(updater, {{1, "a"}});
  ASSERT_TRUE(updater.schedule_commit(110, std::nullopt).wait().has_value());
  const std::string saved = folder_.read(index::kMetaFilepath);
  add_segment(updater, {{111, "b"}});
  // Pushed after add_segment, which applies the queued deletes itself and would otherwise fail
  // first. Stamp 112 is within the commit's 120, so the commit must apply this delete and ends
  // with its error before saving.
  queue_.push(DeleteOperation{112, std::make_unique<FailingDeleteTarget>()});

  auto committed = updater.schedule_commit(120, std::nullopt).wait();
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().kind(), SkelvanError::Kind::kInternalError);
  EXPECT_EQ(folder_.read(index::kMetaFilepath), saved);
  EXPECT_EQ(updater.load_meta()->opstamp, 110u);
  // Still uncommitted: a save of the committed register lists only the first.
  ASSERT_TRUE(updater.schedule_task<void>([&] { return updater.save_metas(121, std::nullopt); })
                  .wait()
                  .has_value());
  // A result of {1, 1} would mean that the failed commit had already moved the second segment to
  // the committed register.
  EXPECT_EQ(max_docs(*index_.load_metas()), std::vector<uint32_t>{1});
}

TEST_F(SegmentUpdaterTest, AKilledUpdaterRefusesTasksAndSavesNothing) {
  const SegmentUpdater updater = create();
  ASSERT_TRUE(updater.schedule_commit(110, std::nullopt).wait().has_value());
  const std::string saved = folder_.read(index::kMetaFilepath);
  EXPECT_TRUE(updater.is_alive());
  updater.kill();
  EXPECT_FALSE(updater.is_alive());

  auto committed = updater.schedule_commit(120, std::nullopt).wait();
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().kind(), SkelvanError::Kind::kSystemError);
  EXPECT_EQ(committed.error().to_string(),
            SkelvanError::system_error("Segment updater killed").to_string());
  // Once killed, save_metas reports success without writing, so its result alone proves nothing;
  // the comparison of the file below shows that stamp 130 was not saved.
  EXPECT_TRUE(updater.save_metas(130, std::nullopt).has_value());
  EXPECT_EQ(folder_.read(index::kMetaFilepath), saved);
  updater.wait_merging_threads();
}

TEST_F(SegmentUpdaterTest, CreationReadsMetaJson) {
  // Saved before the updater exists, so 42 and "kept" can reach its active meta only by being read
  // at creation.
  ASSERT_TRUE(index::save_metas(index::IndexMeta{.index_settings = index_.settings(),
                                                 .segments = {},
                                                 .schema = index_.schema(),
                                                 .opstamp = 42,
                                                 .payload = "kept"},
                                index_.directory())
                  .has_value());
  const SegmentUpdater updater = create();
  EXPECT_EQ(updater.load_meta()->opstamp, 42u);
  EXPECT_EQ(updater.load_meta()->payload, "kept");
  EXPECT_NE(updater.get_merge_policy()->debug_string().find("LogMergePolicy"), std::string::npos);

  // A lone opening brace is incomplete JSON, so create() itself must return the error instead of
  // an updater.
  folder_.write(index::kMetaFilepath, "{");
  auto damaged = SegmentUpdater::create(index_, stamper_, queue_.cursor());
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().kind(), SkelvanError::Kind::kDataCorruption);
}

TEST_F(SegmentUpdaterTest, EveryAddedSegmentDrawsOneStampToConsiderMerges) {
  const SegmentUpdater updater = create();
  add_segment(updater, {{1, "a"}});
  // Registering the segment drew 100, so the test draws 101. The look for merges after the commit
  // draws 102 (the 102 handed to the commit does not come from the counter), which leaves 103.
  // These numbers hold only because the draw is done before the future resolves.
  EXPECT_EQ(stamper_.stamp().value(), 101u);
  ASSERT_TRUE(updater.schedule_commit(102, std::nullopt).wait().has_value());
  EXPECT_EQ(stamper_.stamp().value(), 103u);
}

TEST(SegmentUpdaterConcurrencyTest, TasksRunOneAtATimeOnTheUpdatersThread) {
  TempFolder folder;
  const index::Index index = open_index(folder);
  DeleteQueue queue;
  auto updater = SegmentUpdater::create(index, Stamper(1000), queue.cursor(), MergeFunction());
  ASSERT_TRUE(updater.has_value());
  // Workers hand segments in from several threads at once.
  constexpr int kWorkers = 4;
  std::vector<std::jthread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 3; ++i) {
        // Stamps differ across workers: worker 2 gives its second segment 21.
        WrittenSegment written =
            write_segment(index, {{static_cast<OperationStamp>(w * 10 + i), "a"}});
        SegmentEntry entry{written.segment.meta(), std::nullopt, queue.cursor()};
        EXPECT_TRUE(updater->schedule_add_segment(std::move(entry)).wait().has_value());
      }
    });
  }
  std::atomic<int> running = 0;
  std::atomic<bool> overlapped = false;
  std::vector<FutureResult<std::string>> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back(updater->schedule_task<std::string>([&]() -> SkelvanResult<std::string> {
      // fetch_add returns the count before the increment, so anything but 0 means another of these
      // tasks was still inside.
      if (running.fetch_add(1) != 0) overlapped = true;
      // "segment_updater" has 15 characters and with its terminator fills the 16 bytes Linux
      // allows a thread name; a longer name would not fit.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      running.fetch_sub(1);
      return std::string(name);
    }));
  }
  // Waiting for all 20 tasks also ensures that none still uses running and overlapped, captured by
  // reference, when the test returns.
  for (auto& name : names) EXPECT_EQ(std::move(name).wait().value(), "segment_updater");
  // Destroying the jthreads joins them, so every registration is done before the commit is queued.
  // Without this the commit could miss late segments and save fewer than 12.
  workers.clear();
  ASSERT_TRUE(updater->schedule_commit(2000, std::nullopt).wait().has_value());
  EXPECT_FALSE(overlapped.load());
  // 4 workers times 3 segments make 12. That is enough for the policy to pick a merge, but the
  // empty MergeFunction produces nothing to replace the sources with.
  EXPECT_EQ(updater->load_meta()->segments.size(), static_cast<size_t>(kWorkers * 3));
  // Killed first, so that no new task or merge can start during the wait.
  updater->kill();
  updater->wait_merging_threads();
}

}  // namespace
}  // namespace skelvan::indexer
