/*
 * Runs apply_deletes and advance_deletes on small segments in a temporary folder, with word
 * deletes pushed to a real queue. Documents are given as a stamp and their words, and their
 * position in the list is their document number. The tests follow a segment from its in-memory
 * deletes to its first delete file and on to later ones, then check that failures leave the meta
 * alone. Cursors are taken before the deletes they should see are pushed, since a cursor starts
 * behind what is already queued.
 */
#include "skelvan/indexer/apply_deletes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skelvan/indexer/test_index.h"

namespace skelvan::indexer {
namespace {

using namespace testing;  // NOLINT: the fixtures' helpers
using index::SegmentFileKind;

class ApplyDeletesTest : public ::testing::Test {
 protected:
  // Declared before the index, which is opened in it, so that it is built first and destroyed
  // last.
  TempFolder folder_;
  index::Index index_ = open_index(folder_);
  DeleteQueue queue_;
};

TEST_F(ApplyDeletesTest, NothingPendingReturnsNoneWithoutOpeningTheSegment) {
  // A segment without files: opening it would fail.
  index::Segment unwritten = index_.new_segment().with_max_doc(3);
  DeleteCursor cursor = queue_.cursor();
  // The stamps match the three documents, so the early return comes only from the empty queue.
  const std::vector<OperationStamp> stamps = {1, 2, 3};
  auto alive = apply_deletes(unwritten, cursor, stamps);
  ASSERT_TRUE(alive.has_value()) << alive.error().to_string();
  EXPECT_EQ(*alive, std::nullopt);
}

TEST_F(ApplyDeletesTest, AFreshSegmentSparesDocumentsAddedAfterTheDelete) {
  DeleteCursor cursor = queue_.cursor();
  delete_word(queue_, 3, "a");
  delete_word(queue_, 9, "b");  // after every document: stays ahead of the cursor
  // Documents 0 and 2 both hold "a", but the delete is stamped 3: document 0 (stamp 1) goes and
  // document 2 (stamp 4) stays. The newest stamp is 4, so the delete of "b" at 9 is not run.
  const WrittenSegment written = write_segment(index_, {{1, "a"}, {2, "b"}, {4, "a c"}});

  auto alive = apply_deletes(written.segment, cursor, written.opstamps);
  ASSERT_TRUE(alive.has_value()) << alive.error().to_string();
  ASSERT_TRUE(alive->has_value());
  EXPECT_FALSE((*alive)->contains(0));
  EXPECT_TRUE((*alive)->contains(1));
  EXPECT_TRUE((*alive)->contains(2));
  EXPECT_EQ((*alive)->len(), 2u);
  ASSERT_NE(cursor.current(), nullptr);
  EXPECT_EQ(cursor.current()->opstamp, 9u);
}

TEST_F(ApplyDeletesTest, ADeleteMatchingOnlyLaterDocumentsDeletesNothing) {
  DeleteCursor cursor = queue_.cursor();
  delete_word(queue_, 2, "a");
  // The delete at 2 is within the newest stamp, 3, so it is run and stepped past, but its only
  // match was stamped 3 and is spared.
  const WrittenSegment written = write_segment(index_, {{1, "b"}, {3, "a"}});
  auto alive = apply_deletes(written.segment, cursor, written.opstamps);
  ASSERT_TRUE(alive.has_value()) << alive.error().to_string();
  EXPECT_EQ(*alive, std::nullopt);
  EXPECT_EQ(cursor.current(), nullptr);
}

TEST_F(ApplyDeletesTest, AFreshSegmentGetsItsFirstDeleteFileAtTheCommitStamp) {
  DeleteCursor cursor = queue_.cursor();
  delete_word(queue_, 3, "a");
  const WrittenSegment written = write_segment(index_, {{1, "a"}, {2, "b"}, {4, "a c"}});
  auto alive = apply_deletes(written.segment, cursor, written.opstamps);
  ASSERT_TRUE(alive.has_value() && alive->has_value());
  // Later deletes reach every document, however it was stamped.
  delete_word(queue_, 5, "c");
  delete_word(queue_, 8, "b");  // after the commit

  // The entry takes the alive set {1, 2} and a cursor that already stands past the delete at 3, so
  // the next walk starts at 5.
  SegmentEntry entry{written.segment.meta(), std::move(*alive), cursor};
  ASSERT_TRUE(advance_deletes(written.segment, entry, 6).has_value());
  // Document 0 comes from the in-memory set and document 2 from the delete of "c"; the delete at 8
  // is past the target, 6, so "b" stays.
  EXPECT_EQ(entry.meta.num_deleted_docs(), 2u);
  EXPECT_EQ(entry.meta.delete_opstamp(), 6u);
  EXPECT_EQ(entry.meta.relative_path(SegmentFileKind::kDelete),
            written.segment.id().uuid_string() + ".6.del");
  // Opened again from the entry's new meta, the segment reads the file just written.
  EXPECT_EQ(alive_docs(index_.segment(entry.meta)), std::vector<DocId>{1});
  // The entry keeps its in-memory deletes; the cursor waits on the later one.
  ASSERT_TRUE(entry.alive_bitset.has_value());
  EXPECT_EQ(entry.alive_bitset->len(), 2u);
  ASSERT_NE(entry.delete_cursor.current(), nullptr);
  EXPECT_EQ(entry.delete_cursor.current()->opstamp, 8u);
  // The segment's original meta is untouched.
  EXPECT_EQ(written.segment.meta().deletes(), std::nullopt);
}

TEST_F(ApplyDeletesTest, AdvancingWritesANewFileOnlyWhenMoreDocumentsAreDeleted) {
  const WrittenSegment written = write_segment(index_, {{1, "a"}, {2, "b"}, {3, "c"}});
  SegmentEntry entry{written.segment.meta(), std::nullopt, queue_.cursor()};
  delete_word(queue_, 10, "a");
  // The segment is built again from the entry's meta before each call, so that the reader finds
  // the latest delete file. With the first segment, earlier deletes would be missing from the set.
  ASSERT_TRUE(advance_deletes(index_.segment(entry.meta), entry, 11).has_value());
  const index::SegmentMeta first = entry.meta;
  EXPECT_EQ(first.num_deleted_docs(), 1u);
  EXPECT_EQ(first.delete_opstamp(), 11u);

  // Only an already deleted document matches: no new file, the cursor moves on.
  delete_word(queue_, 12, "a");
  ASSERT_TRUE(advance_deletes(index_.segment(entry.meta), entry, 13).has_value());
  // One document was deleted before and one is now, so the meta keeps its record and its stamp of
  // 11.
  EXPECT_TRUE(entry.meta.same_record(first));
  EXPECT_EQ(entry.delete_cursor.current(), nullptr);
  EXPECT_FALSE(folder_.has(written.segment.id().uuid_string() + ".13.del"));

  // Deletes from the earlier file stay deleted in the next one.
  delete_word(queue_, 14, "c");
  ASSERT_TRUE(advance_deletes(index_.segment(entry.meta), entry, 15).has_value());
  // The walk clears only document 2 of a full set; document 0 is cleared by the file stamped 11.
  EXPECT_EQ(entry.meta.num_deleted_docs(), 2u);
  EXPECT_EQ(entry.meta.delete_opstamp(), 15u);
  EXPECT_EQ(alive_docs(index_.segment(entry.meta)), std::vector<DocId>{1});
  // The earlier file is left for garbage collection.
  EXPECT_TRUE(folder_.has(first.relative_path(SegmentFileKind::kDelete)));
}

TEST_F(ApplyDeletesTest, AMetaStampedWithTheTargetReturnsAtOnce) {
  const WrittenSegment written = write_segment(index_, {{1, "a"}, {2, "b"}});
  SegmentEntry entry{written.segment.meta(), std::nullopt, queue_.cursor()};
  delete_word(queue_, 3, "a");
  // This call deletes document 0, which is what stamps the meta with 4.
  ASSERT_TRUE(advance_deletes(index_.segment(entry.meta), entry, 4).has_value());
  const index::SegmentMeta stamped = entry.meta;

  delete_word(queue_, 5, "b");
  // The same target again returns before the segment is opened, and the delete at 5 stays ahead of
  // the cursor.
  ASSERT_TRUE(advance_deletes(index_.segment(entry.meta), entry, 4).has_value());
  EXPECT_TRUE(entry.meta.same_record(stamped));
  ASSERT_NE(entry.delete_cursor.current(), nullptr);
  EXPECT_EQ(entry.delete_cursor.current()->opstamp, 5u);
}

TEST_F(ApplyDeletesTest, ErrorsLeaveTheMetaUnchanged) {
  const WrittenSegment written = write_segment(index_, {{1, "a"}, {2, "b"}});
  struct Case {
    const char* name;
    // Owned by the case until it is moved into the queue, which is why the loop below takes the
    // cases by non-const reference.
    std::unique_ptr<const DeleteTarget> target;
    SkelvanError::Kind kind;
  };
  std::vector<Case> cases;
  cases.push_back({"the target fails", std::make_unique<FailingDeleteTarget>(),
                   SkelvanError::Kind::kInternalError});
  // Damaged postings naming a document past the segment.
  cases.push_back({"a document outside the segment",
                   std::make_unique<FixedDeleteTarget>(std::vector<DocId>{0, 2}),
                   SkelvanError::Kind::kDataCorruption});
  // Stamps go up by two, so that each target, stamp + 1, falls short of the next operation: 10
  // with target 11, then 12 with target 13.
  OperationStamp stamp = 10;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cursor for each case starts after the failed operation of the case before.
    SegmentEntry entry{written.segment.meta(), std::nullopt, queue_.cursor()};
    queue_.push(DeleteOperation{stamp, std::move(c.target)});
    auto advanced = advance_deletes(written.segment, entry, stamp + 1);
    ASSERT_FALSE(advanced.has_value());
    EXPECT_EQ(advanced.error().kind(), c.kind);
    // In the second case document 0 is in range and cleared before 2 is found outside, but only in
    // the working set.
    EXPECT_TRUE(entry.meta.same_record(written.segment.meta()));
    // The cursor stays on the operation that failed.
    ASSERT_NE(entry.delete_cursor.current(), nullptr);
    EXPECT_EQ(entry.delete_cursor.current()->opstamp, stamp);
    stamp += 2;
  }
}

TEST_F(ApplyDeletesTest, AnUnreadableSegmentIsAnErrorAndNothingChanges) {
  index::Segment unwritten = index_.new_segment().with_max_doc(2);
  SegmentEntry entry{unwritten.meta(), std::nullopt, queue_.cursor()};
  // The pending delete gets the call past its early return, so the segment without files is really
  // opened.
  delete_word(queue_, 1, "a");
  auto advanced = advance_deletes(unwritten, entry, 2);
  ASSERT_FALSE(advanced.has_value());
  EXPECT_TRUE(entry.meta.same_record(unwritten.meta()));
}

}  // namespace
}  // namespace skelvan::indexer
