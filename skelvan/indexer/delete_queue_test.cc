/*
 * Drives the delete queue through its cursors, from one thread and then from several. The
 * operations carry no target, since only their stamps and their order are compared. Reading is not
 * passive here: a cursor that reaches its end turns the pending operations into a block, so the
 * order of pushes, reads and new cursors in each test decides which blocks exist.
 */
#include "skelvan/indexer/delete_queue.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace skelvan::indexer {
namespace {

DeleteOperation op(OperationStamp opstamp) { return DeleteOperation{opstamp, nullptr}; }

// Takes the cursor by reference because looking at the current operation may move it on to the
// next block. An empty result means the end, which keeps it apart from stamp 0.
std::optional<OperationStamp> current_stamp(DeleteCursor& cursor) {
  const DeleteOperation* current = cursor.current();
  if (current == nullptr) return std::nullopt;
  return current->opstamp;
}

// Every stamp still ahead of a copy of `cursor`.
std::vector<OperationStamp> remaining(DeleteCursor cursor) {
  std::vector<OperationStamp> stamps;
  while (const DeleteOperation* current = cursor.current()) {
    stamps.push_back(current->opstamp);
    cursor.step();
  }
  return stamps;
}

TEST(DeleteQueueTest, ACursorFromAnEmptyQueueSeesLaterPushes) {
  DeleteQueue queue;
  DeleteCursor first = queue.cursor();
  DeleteCursor second = queue.cursor();
  // Nothing is pending, so no block is formed and the link to a successor stays open for the push
  // that follows.
  EXPECT_EQ(current_stamp(first), std::nullopt);
  queue.push(op(1));
  EXPECT_EQ(current_stamp(first), 1u);
  // The second cursor, taken before the push, shares the block formed on
  // demand by the first.
  EXPECT_EQ(current_stamp(second), 1u);
  first.step();
  EXPECT_EQ(current_stamp(first), std::nullopt);
  EXPECT_EQ(current_stamp(second), 1u);
}

TEST(DeleteQueueTest, ACursorSeesPendingOperationsButNotThoseAlreadyInABlock) {
  DeleteQueue queue;
  queue.push(op(1));
  // Operation 1 is pending and in no block yet, so the cursor stands on an empty block and still
  // has it ahead.
  DeleteCursor before_block = queue.cursor();
  EXPECT_EQ(remaining(before_block), std::vector<OperationStamp>{1});
  // Reading formed a block of operation 1; a new cursor starts after it.
  EXPECT_EQ(current_stamp(before_block), 1u);
  // The block of operation 1 is kept alive by before_block, so the queue finds it as its newest
  // block and places the new cursor at its end, position 1.
  DeleteCursor after_block = queue.cursor();
  EXPECT_EQ(current_stamp(after_block), std::nullopt);
  queue.push(op(2));
  queue.push(op(3));
  EXPECT_EQ(remaining(after_block), (std::vector<OperationStamp>{2, 3}));
  // This cursor still stands in the block of 1 and crosses into the block of 2 and 3 that the line
  // above formed.
  EXPECT_EQ(remaining(before_block), (std::vector<OperationStamp>{1, 2, 3}));
}

TEST(DeleteQueueTest, CopiesMoveIndependently) {
  DeleteQueue queue;
  DeleteCursor cursor = queue.cursor();
  for (OperationStamp stamp : {1, 2, 3}) queue.push(op(stamp));
  DeleteCursor copy = cursor;
  // Stepping without reading first works too: the step forms the block of 1, 2 and 3, enters it
  // and then passes 1.
  copy.step();
  EXPECT_EQ(current_stamp(cursor), 1u);
  EXPECT_EQ(current_stamp(copy), 2u);
}

TEST(DeleteQueueTest, SkipToStopsAtTheFirstOperationAtOrAfterTheTarget) {
  DeleteQueue queue;
  DeleteCursor cursor = queue.cursor();
  for (OperationStamp stamp : {2, 4, 6}) queue.push(op(stamp));
  cursor.skip_to(4);
  EXPECT_EQ(current_stamp(cursor), 4u);
  // No operation is stamped 5, so 4 is passed and the cursor rests on the next higher stamp.
  cursor.skip_to(5);
  EXPECT_EQ(current_stamp(cursor), 6u);
  cursor.skip_to(100);
  EXPECT_EQ(current_stamp(cursor), std::nullopt);
  // Left at the end, later pushes are still seen.
  queue.push(op(101));
  EXPECT_EQ(current_stamp(cursor), 101u);
  cursor.step();
  cursor.step();  // at the end: nothing to pass
  EXPECT_EQ(current_stamp(cursor), std::nullopt);
}

TEST(DeleteQueueTest, ALongChainHeldByOneLaggingCursorIsReleasedWithoutDeepRecursion) {
  DeleteQueue queue;
  // Held in an optional so that the cursor can be destroyed at a chosen point while the leading
  // one lives on.
  std::optional<DeleteCursor> lagging = queue.cursor();
  DeleteCursor leading = queue.cursor();
  // Every push read at once forms a block of its own.
  for (OperationStamp stamp = 0; stamp < 200'000; ++stamp) {
    queue.push(op(stamp));
    // The step moves the one pending operation into a new block and passes it, so the next push
    // needs another block; the chain grows to 200,000 of them.
    leading.step();
  }
  EXPECT_EQ(current_stamp(*lagging), 0u);
  // Drops the only owner of the chain's start. Blocks are released one after another up to the
  // newest, which the leading cursor still holds.
  lagging.reset();
  EXPECT_EQ(current_stamp(leading), std::nullopt);
}

TEST(DeleteQueueConcurrencyTest, ConcurrentReadersSeeEveryOperationInPushOrder) {
  DeleteQueue queue;
  std::vector<DeleteCursor> cursors;
  // All cursors are taken before the first push, so each has the whole sequence ahead of it.
  for (int i = 0; i < 4; ++i) cursors.push_back(queue.cursor());
  constexpr OperationStamp kCount = 2'000;
  std::vector<std::vector<OperationStamp>> seen(cursors.size());
  {
    std::vector<std::jthread> readers;
    for (size_t i = 0; i < cursors.size(); ++i) {
      // The index is captured by value because the loop changes it. Each reader touches only its
      // own cursor and its own list, so these need no lock; the queue and its blocks are what is
      // shared.
      readers.emplace_back([&, i] {
        while (seen[i].size() < kCount) {
          if (const DeleteOperation* current = cursors[i].current()) {
            seen[i].push_back(current->opstamp);
            cursors[i].step();
          } else {
            std::this_thread::yield();
          }
        }
      });
    }
    // Pushing runs alongside the readers, and the end of this scope joins them, so the lists are
    // complete before they are compared.
    for (OperationStamp stamp = 0; stamp < kCount; ++stamp) queue.push(op(stamp));
  }
  std::vector<OperationStamp> expected;
  for (OperationStamp stamp = 0; stamp < kCount; ++stamp) expected.push_back(stamp);
  for (const auto& stamps : seen) EXPECT_EQ(stamps, expected);
}

}  // namespace
}  // namespace skelvan::indexer
