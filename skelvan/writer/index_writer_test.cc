/*
 * Runs the writer against a real folder and judges it by what a fresh index object reads back
 * after a commit, by the stamps and errors returned, and by the names of the threads still
 * running. Small helpers build the schema, the notes and the delete terms, and can start a writer
 * with an exact number of workers where the outcome depends on it. As an index allows one writer
 * at a time, a case drops its writer before it opens the next, unless the refusal is what it
 * tests.
 */
#include "skelvan/writer/index_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "skelvan/common/thread_test_util.h"
#include "skelvan/core/segment_reader.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/index/segment.h"
#include "skelvan/schema/schema.h"
#include "skelvan/writer/worker_plan.h"

namespace skelvan::writer {
namespace {

namespace fs = std::filesystem;

// With at least 15,000,000 bytes for each worker, this budget pays for three workers at most,
// however many processors there are.
constexpr uint64_t kBudget = 50'000'000;

// The numbers are the positions at which note_schema adds the fields; changing the order in one
// place alone would send values to the wrong field.
struct Fields {
  schema::Field path{0}, body{1}, count{2}, title{3};  // title is stored only
};

schema::Schema note_schema() {
  schema::SchemaBuilder builder;
  schema::TextOptions path = schema::TextOptions{}.set_indexing_options(
      schema::TextFieldIndexing{}.set_tokenizer("raw").set_record_option(
          schema::IndexRecordOption::kBasic));
  // Stored because committed_paths reads the path back from the document store.
  path.stored = true;
  builder.add_field(schema::FieldEntry::new_text("path", path));
  builder.add_field(schema::FieldEntry::new_text(
      "body", schema::TextOptions{}.set_indexing_options(
                  schema::TextFieldIndexing{}.set_tokenizer("default").set_record_option(
                      schema::IndexRecordOption::kWithFreqsAndPositions))));
  schema::NumericOptions count;
  count.indexed = true;
  builder.add_field(schema::FieldEntry::new_u64("count", count));
  builder.add_field(schema::FieldEntry::new_text("title", schema::TextOptions{}));
  return std::move(builder).build();
}

// The first call on a folder creates the index; later calls find what the last commit left there,
// through a directory object of their own.
index::Index open_index(const fs::path& folder) {
  auto directory = directory::MmapDirectory::open(folder);
  EXPECT_TRUE(directory.has_value());
  auto index = index::Index::open_or_create(std::move(*directory), note_schema());
  EXPECT_TRUE(index.has_value()) << index.error().to_string();
  return std::move(*index);
}

// Leaves `count` and `title` unset; unfit_note adds a bad `count` on top of this.
document::SkelvanDocument note(std::string_view path, std::string_view body = "some words") {
  const Fields f;
  document::SkelvanDocument doc;
  doc.add_text(f.path, path);
  doc.add_text(f.body, body);
  return doc;
}

// A document the segment writer refuses: text in a u64 field.
document::SkelvanDocument unfit_note() {
  document::SkelvanDocument doc = note("unfit.md");
  doc.add_text(Fields{}.count, "not a number");
  return doc;
}

// Holds the whole path as one term, which matches only because the schema indexes `path` with the
// "raw" tokenizer.
schema::Term path_term(std::string_view path) {
  return schema::Term::from_field_text(Fields{}.path, path);
}

// The paths of the live documents of the index in `folder` as last
// committed, read through a new index object.
std::multiset<std::string> committed_paths(const fs::path& folder) {
  const index::Index index = open_index(folder);
  auto metas = index.load_metas();
  EXPECT_TRUE(metas.has_value());
  // A multiset, so that a document committed twice shows up as two entries instead of passing for
  // one.
  std::multiset<std::string> paths;
  for (const index::SegmentMeta& meta : metas->segments) {
    auto reader = core::SegmentReader::open(index.segment(meta));
    EXPECT_TRUE(reader.has_value()) << reader.error().to_string();
    auto store = reader->get_store_reader(10);
    EXPECT_TRUE(store.has_value());
    // Deleted documents can remain in a segment until it is merged, so only the live ones are
    // walked.
    auto alive = reader->doc_ids_alive();
    while (std::optional<DocId> doc = alive.next()) {
      auto stored = store->get(*doc);
      EXPECT_TRUE(stored.has_value());
      paths.insert(stored->get_first(Fields{}.path)->as_str());
    }
  }
  return paths;
}

using skelvan::testing::running_threads;

// Finds workers by their name prefix, which worker_thread_name keeps only for numbers up to
// 9,999,999.
size_t running_workers() { return running_threads("skv-idx-"); }

// A writer of `index` with exactly `threads` workers, taking the lock.
SkelvanResult<IndexWriter> writer_with(const index::Index& index, size_t threads) {
  // IndexWriter::create expects the lock to be held already, unlike open, so it is taken here and
  // handed over.
  auto lock = index.directory().acquire_lock(directory::kIndexWriterLock);
  EXPECT_TRUE(lock.has_value());
  return IndexWriter::create(index, threads, 20'000'000, std::move(*lock));
}

// The index is opened from the folder's path, so `folder_` must stay declared before `index_`; the
// index is then also destroyed before its folder.
class IndexWriterTest : public ::testing::Test {
 protected:
  directory::testing::TempFolder folder_;
  index::Index index_ = open_index(folder_.path());
};

using IndexWriterConcurrencyTest = IndexWriterTest;

TEST(WorkerThreadNameTest, NamesFitLinuxAndKeepTheWorkerNumber) {
  // The prefix takes 8 of the 15 bytes and leaves room for 7 digits. From 10,000,000 on the prefix
  // goes and the number stands alone; the largest number has 20 digits, of which the last 15 are
  // kept.
  const std::pair<uint64_t, std::string> cases[] = {
      {0, "skv-idx-0"},
      {5, "skv-idx-5"},
      {9'999'999, "skv-idx-9999999"},
      {10'000'000, "10000000"},
      {18'446'744'073'709'551'615u, "744073709551615"},
  };
  for (const auto& [number, name] : cases) {
    EXPECT_EQ(worker_thread_name(number), name);
    EXPECT_LE(worker_thread_name(number).size(), 15u);
  }
}

TEST_F(IndexWriterTest, AddsAndDeletesReachTheIndexOnDiskAtEachCommit) {
  {
    auto writer = IndexWriter::open(index_, kBudget);
    ASSERT_TRUE(writer.has_value()) << writer.error().to_string();
    for (const char* path : {"a.md", "b.md", "c.md"}) ASSERT_TRUE(writer->add_document(note(path)));
    // Stamped after the add of "b.md", so it removes that note although both belong to the same
    // commit.
    ASSERT_TRUE(writer->delete_term(path_term("b.md")));
    ASSERT_TRUE(writer->commit());
    EXPECT_EQ(committed_paths(folder_.path()), (std::multiset<std::string>{"a.md", "c.md"}));

    // A changed note: its old document deleted, the new one added after.
    ASSERT_TRUE(writer->delete_term(path_term("c.md")));
    // The add is stamped after the delete of the same path and so survives it; in the opposite
    // order the new text would be deleted along with the old.
    ASSERT_TRUE(writer->add_document(note("c.md", "new words")));
    ASSERT_TRUE(writer->add_document(note("d.md")));
    ASSERT_TRUE(writer->delete_term(path_term("a.md")));
    ASSERT_TRUE(writer->commit());
  }
  // Read after the writer is gone: dropping it must not disturb what the commit saved.
  EXPECT_EQ(committed_paths(folder_.path()), (std::multiset<std::string>{"c.md", "d.md"}));

  // Reopened, the writer goes on from what was committed.
  auto writer = IndexWriter::open(open_index(folder_.path()), kBudget);
  ASSERT_TRUE(writer.has_value());
  // "d.md" lies in a segment committed by the earlier writer, so this delete has to reach segments
  // the new writer did not build.
  ASSERT_TRUE(writer->delete_term(path_term("d.md")));
  ASSERT_TRUE(writer->add_document(note("e.md")));
  ASSERT_TRUE(writer->commit());
  EXPECT_EQ(committed_paths(folder_.path()), (std::multiset<std::string>{"c.md", "e.md"}));
}

TEST_F(IndexWriterTest, IndexedDocumentsGiveTheirTextsBackOnlyOnceThePoolKeepsThem) {
  auto writer = IndexWriter::open(index_, kBudget);
  ASSERT_TRUE(writer.has_value()) << writer.error().to_string();
  // Far too long for a string to hold in place, so each body owns a heap buffer worth keeping,
  // while the short paths do not.
  const std::string body(3'000, 'w');
  const std::shared_ptr<document::TextBufferPool> buffers = writer->text_buffers();
  ASSERT_TRUE(writer->add_document(note("kept-none.md", body)));
  ASSERT_TRUE(writer->commit());
  // The worker is done with the document by now, yet the pool has not held on to it, because
  // keep_up_to was not called yet.
  EXPECT_EQ(buffers->spent_documents(), 0u);
  EXPECT_EQ(buffers->kept(), 0u);

  buffers->keep_up_to(1 << 20);
  for (const char* path : {"a.md", "b.md"}) ASSERT_TRUE(writer->add_document(note(path, body)));
  // The commit waits for the workers, which gave the documents back by
  // then; a take frees them and keeps their bodies for the next takes.
  ASSERT_TRUE(writer->commit());
  EXPECT_EQ(buffers->spent_documents(), 2u);
  EXPECT_EQ(buffers->kept(), 0u);
  buffers->take(1);
  EXPECT_EQ(buffers->spent_documents(), 0u);
  EXPECT_EQ(buffers->kept(), 2u);
  // A kept body of 3,000 bytes serves this take, so the number kept falls from 2 to 1.
  EXPECT_GE(buffers->take(body.size()).capacity(), body.size());
  EXPECT_EQ(buffers->kept(), 1u);
  EXPECT_EQ(committed_paths(folder_.path()),
            (std::multiset<std::string>{"kept-none.md", "a.md", "b.md"}));
}

TEST_F(IndexWriterTest, ASecondWriterGetsTheLockFailureUntilTheFirstIsDropped) {
  // An optional lets the case destroy the first writer midway; the writer has no move assignment,
  // so it is moved in with emplace.
  std::optional<IndexWriter> first;
  {
    auto opened = IndexWriter::open(index_, kBudget);
    ASSERT_TRUE(opened.has_value());
    first.emplace(std::move(*opened));
  }
  // Uses a separate index object on the same folder, showing that the lock belongs to the folder
  // and not to the object.
  const auto second = IndexWriter::open(open_index(folder_.path()), kBudget);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind(), SkelvanError::Kind::kLockFailure);
  EXPECT_EQ(second.error().lock_message(), std::string(kWriterLockFailureMessage));
  // The destructor gives up the lock as its last step, so the next open can succeed at once.
  first.reset();
  EXPECT_TRUE(IndexWriter::open(open_index(folder_.path()), kBudget).has_value());
}

TEST_F(IndexWriterTest, ABudgetOutsideTheWorkersBoundsIsRefusedAndTheLockReleased) {
  // One byte below the least share, so not even a single worker can be paid for.
  const auto too_small = IndexWriter::open(index_, 14'999'999);
  ASSERT_FALSE(too_small.has_value());
  EXPECT_EQ(too_small.error().kind(), SkelvanError::Kind::kInvalidArgument);
  EXPECT_EQ(too_small.error().text(),
            "The memory arena in bytes per thread needs to be at least 15000000.");
  // Getting the lock here shows that the refused open gave it back.
  auto lock = index_.directory().acquire_lock(directory::kIndexWriterLock);
  ASSERT_TRUE(lock.has_value());
  // The value named in the message is itself already refused.
  const auto too_large = IndexWriter::create(index_, 1, 4'293'967'295, std::move(*lock));
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().text(),
            "The memory arena in bytes per thread cannot exceed 4293967295");
  // The lock had been moved into the failed create, so this open succeeds only if create released
  // it on its error path.
  EXPECT_TRUE(IndexWriter::open(index_, kBudget).has_value());
}

TEST_F(IndexWriterTest, WorkersFollowTheBudgetAndTheProcessorsThisProcessMayUse) {
  auto writer = IndexWriter::open(index_, kBudget);
  ASSERT_TRUE(writer.has_value());
  // The expected figures come from the same plan the writer uses, because the number of processors
  // differs between machines.
  const WorkerPlan plan = plan_workers(available_processors(), kBudget);
  EXPECT_EQ(writer->thread_count(), plan.thread_count);
  EXPECT_EQ(writer->per_thread_budget(), plan.per_thread_budget);
  EXPECT_EQ(running_workers(), plan.thread_count);
}

TEST_F(IndexWriterTest, AWorkerFillsItsShareBeforeItWritesASegment) {
  // The smallest share a worker gets. Its writer reserves most of it in
  // arena pages from the start (some 9 MiB besides a 4 MiB term table);
  // counting those whole would write a segment once the notes' terms take
  // a few hundred kilobytes, long before they fill the share.
  auto lock = index_.directory().acquire_lock(directory::kIndexWriterLock);
  ASSERT_TRUE(lock.has_value());
  auto writer = IndexWriter::create(index_, 1, kMinPerThreadBudget, std::move(*lock));
  ASSERT_TRUE(writer.has_value()) << writer.error().to_string();
  constexpr uint32_t kNotes = 2'000;
  for (uint32_t i = 0; i < kNotes; ++i) {
    // Twenty words no other note has: some 40,000 terms in all.
    std::string body;
    for (char c = 'a'; c < 'a' + 20; ++c) body += fmt::format("w{}{} ", i, c);
    ASSERT_TRUE(writer->add_document(note(fmt::format("n{}.md", i), body)));
  }
  ASSERT_TRUE(writer->commit());
  auto metas = index_.load_metas();
  ASSERT_TRUE(metas.has_value());
  // A worker that had judged its share full too early would have written a segment before the
  // commit, and the rest of the notes would have gone into another.
  ASSERT_EQ(metas->segments.size(), 1u);
  EXPECT_EQ(metas->segments[0].max_doc(), kNotes);
}

TEST_F(IndexWriterTest, StampsOfAddsDeletesCommitsAndRegistrationsShareOneCounter) {
  {
    // One worker builds one segment here, so exactly one registration draws a stamp; with more
    // workers the number of registrations, and with it the commit's stamp, could vary.
    auto writer = writer_with(index_, 1);
    ASSERT_TRUE(writer.has_value());
    EXPECT_EQ(writer->add_document(note("a.md")), 0u);
    EXPECT_EQ(writer->add_document(note("b.md")), 1u);
    EXPECT_EQ(writer->delete_term(path_term("a.md")), 2u);
    // The segment's registration draws 3 when it looks for merges.
    EXPECT_EQ(writer->commit(), 4u);
    // So does the commit's own look: 5.
    EXPECT_EQ(writer->add_document(note("c.md")), 6u);
  }
  auto reopened = writer_with(open_index(folder_.path()), 1);
  ASSERT_TRUE(reopened.has_value());
  // The counter resumes from the stamp of the last commit, 4. Stamp 6 went to "c.md", which was
  // never committed, so the numbers after 4 are free to be drawn again.
  EXPECT_EQ(reopened->add_document(note("d.md")), 4u);
}

TEST_F(IndexWriterTest, ACommitWithNothingAddedWritesNoSegmentAndStillStamps) {
  auto writer = writer_with(index_, 1);
  ASSERT_TRUE(writer.has_value());
  // No segment is registered, so nothing draws a stamp ahead of the commit and it gets the first
  // one.
  EXPECT_EQ(writer->commit(), 0u);
  auto metas = index_.load_metas();
  ASSERT_TRUE(metas.has_value());
  EXPECT_TRUE(metas->segments.empty());
  EXPECT_EQ(metas->opstamp, 0u);
  // Apart from "meta.json" only names starting with a dot are let through, so a file of an empty
  // segment would fail the check.
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "meta.json" || name.starts_with(".")) << name;
  }
}

TEST_F(IndexWriterTest, ADeleteOfAFieldThatIsNotIndexedGetsAStampAndDeletesNothing) {
  auto writer = writer_with(index_, 1);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->add_document(note("a.md")));
  // The text equals the path of the note just added, so a delete that ignored the field would be
  // noticed.
  const auto stamp = writer->delete_term(schema::Term::from_field_text(Fields{}.title, "a.md"));
  EXPECT_EQ(stamp, 1u);
  ASSERT_TRUE(writer->commit());
  EXPECT_EQ(committed_paths(folder_.path()), (std::multiset<std::string>{"a.md"}));
}

TEST_F(IndexWriterTest, DocumentsNotCommittedAreLostWhenTheWriterIsDropped) {
  {
    auto writer = IndexWriter::open(index_, kBudget);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->add_document(note("kept.md")));
    ASSERT_TRUE(writer->commit());
    // Leaves notes both in the channel and in segments under construction when the writer is
    // dropped, depending on how far the workers got.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(writer->add_document(note("lost.md")));
    // An uncommitted delete has to be lost as well, which is why "kept.md" is still expected
    // below.
    ASSERT_TRUE(writer->delete_term(path_term("kept.md")));
  }
  EXPECT_EQ(running_workers(), 0u);
  EXPECT_EQ(committed_paths(folder_.path()), (std::multiset<std::string>{"kept.md"}));
  // The lock went with the writer.
  EXPECT_TRUE(IndexWriter::open(open_index(folder_.path()), kBudget).has_value());
}

// Many one-note segments make the merge policy merge; the drop waits for
// those merges, so nothing of the writer runs once the lock is free.
TEST_F(IndexWriterTest, DroppingTheWriterWaitsForItsMergesBeforeReleasingTheLock) {
  std::multiset<std::string> expected;
  {
    auto writer = writer_with(index_, 1);
    ASSERT_TRUE(writer.has_value());
    // Twelve commits by one worker register twelve one-note segments, more than the eight that the
    // merge policy merges.
    for (int i = 0; i < 12; ++i) {
      const std::string path = fmt::format("{}.md", i);
      expected.insert(path);
      ASSERT_TRUE(writer->add_document(note(path)));
      ASSERT_TRUE(writer->commit());
    }
  }
  // Checked right after the drop and without waiting, since the destructor itself must have joined
  // these threads.
  EXPECT_EQ(running_threads("merge_thread_"), 0u);
  EXPECT_EQ(running_threads("segment_updater"), 0u);
  EXPECT_EQ(running_workers(), 0u);
  auto next = IndexWriter::open(open_index(folder_.path()), kBudget);
  ASSERT_TRUE(next.has_value());
  // A merge must carry every note over exactly once, so neither a lost nor a doubled path would
  // pass.
  EXPECT_EQ(committed_paths(folder_.path()), expected);
}

// Waiting for the merges leaves the writer usable and no level holding as
// many segments as the merge policy merges (eight), however the merges and
// the commits interleaved.
TEST_F(IndexWriterTest, WaitingForMergesLeavesNoLevelToMergeAndTheWriterUsable) {
  auto writer = writer_with(index_, 1);
  ASSERT_TRUE(writer.has_value());
  std::multiset<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    const std::string path = fmt::format("{}.md", i);
    expected.insert(path);
    ASSERT_TRUE(writer->add_document(note(path)));
    ASSERT_TRUE(writer->commit());
  }
  // The merges are asked for at the end of a commit and may start others when they finish, so the
  // metas are read only once all of that has settled.
  writer->wait_merging_threads();
  auto metas = index_.load_metas();
  ASSERT_TRUE(metas.has_value());
  // For example, one merge of eight out of twelve segments leaves 12 - 8 + 1 = 5.
  EXPECT_LT(metas->segments.size(), 8u);
  ASSERT_TRUE(writer->add_document(note("after.md")));
  ASSERT_TRUE(writer->commit());
  expected.insert("after.md");
  EXPECT_EQ(committed_paths(folder_.path()), expected);
}

// A worker that fails kills adds until the commit that reports its error;
// that commit restarts every worker, and the next one works again.
TEST_F(IndexWriterTest, AFailedWorkerIsReportedByTheNextCommitWhichRestartsEveryWorker) {
  // With one worker nobody is left to read the channel after the failure; with three the others
  // are still running when it happens.
  for (const size_t threads : {size_t{1}, size_t{3}}) {
    SCOPED_TRACE(threads);
    directory::testing::TempFolder folder;
    const index::Index index = open_index(folder.path());
    auto writer = writer_with(index, threads);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->add_document(note("before.md")));
    ASSERT_TRUE(writer->add_document(unfit_note()));
    // Adds go on being accepted until the worker reaches the unfit note.
    SkelvanResult<OperationStamp> added;
    // Queuing the unfit note succeeds, as only the worker finds out that it cannot be indexed. The
    // loop therefore ends at the first add refused after the worker's bomb has gone off.
    while ((added = writer->add_document(note("racing.md")))) {
    }
    EXPECT_EQ(added.error().kind(), SkelvanError::Kind::kErrorInThread);
    EXPECT_EQ(added.error().text(),
              "An index writer was killed.. A worker thread encountered an error (io::Error most "
              "likely) or panicked.");

    // The commit returns the worker's own error, not the general killed message that the adds got.
    const auto failed = writer->commit();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), SkelvanError::Kind::kSchemaError);
    // Workers that had not failed are replaced as well, so the full number must be running again.
    EXPECT_EQ(running_workers(), threads);

    ASSERT_TRUE(writer->add_document(note("after.md")));
    ASSERT_TRUE(writer->commit());
    // Only two paths are counted: how many racing notes were accepted depends on timing.
    const std::multiset<std::string> paths = committed_paths(folder.path());
    EXPECT_EQ(paths.count("after.md"), 1u);
    EXPECT_EQ(paths.count("unfit.md"), 0u);
  }
}

// Adds and deletes from several threads, with commits from another: every
// document lands once, and each delete removes exactly the document its
// thread added before it.
TEST_F(IndexWriterConcurrencyTest, AddsDeletesAndCommitsFromSeveralThreads) {
  constexpr int kAdders = 3;
  constexpr int kNotes = 300;
  auto writer = writer_with(index_, 3);
  ASSERT_TRUE(writer.has_value());
  std::multiset<std::string> expected;
  for (int t = 0; t < kAdders; ++t) {
    for (int n = 0; n < kNotes; ++n) {
      // Every tenth note, from 3 on, is deleted for good by its thread: 30 of 300, which leaves
      // 270 for each adder and 810 in all.
      if (n % 10 != 3) expected.insert(fmt::format("t{}-{}.md", t, n));
    }
  }
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kAdders; ++t) {
      threads.emplace_back([&writer, t] {
        for (int n = 0; n < kNotes; ++n) {
          const std::string path = fmt::format("t{}-{}.md", t, n);
          // Every note is saved twice: the second save replaces the first.
          ASSERT_TRUE(writer->add_document(note(path, "first")));
          // Its stamp falls between those of the two adds, so it removes "first" and spares
          // "second", even when a commit from the other thread has already saved the first one.
          ASSERT_TRUE(writer->delete_term(path_term(path)));
          ASSERT_TRUE(writer->add_document(note(path, "second")));
          if (n % 10 == 3) {
            ASSERT_TRUE(writer->delete_term(path_term(path)));
          }
        }
      });
    }
    // Commits run while notes are being added, so an add and its delete may end up in different
    // commits; the final result must not depend on that.
    threads.emplace_back([&writer] {
      for (int c = 0; c < 5; ++c) ASSERT_TRUE(writer->commit());
    });
  }
  // The jthreads were joined at the end of the block, so this commit takes in whatever was queued
  // after the fifth one.
  ASSERT_TRUE(writer->commit());
  EXPECT_EQ(committed_paths(folder_.path()), expected);
}

}  // namespace
}  // namespace skelvan::writer
