/*
 * Checks that an inventory lists a merge record for as long as a handle to it lives. The tests
 * create operations, copy or drop handles and compare list and segment_in_merge with the records
 * that should remain, at the end with the handles released on other threads.
 */
#include "skelvan/indexer/merge_operation.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

namespace skelvan::indexer {
namespace {

using index::SegmentId;

std::vector<SegmentId> ids(size_t count) {
  std::vector<SegmentId> out;
  for (size_t i = 0; i < count; ++i) out.push_back(SegmentId::generate_random());
  return out;
}

TEST(MergeOperationTest, KeepsItsTargetAndIdsInOrder) {
  MergeOperationInventory inventory;
  const std::vector<SegmentId> segments = ids(3);
  const MergeOperation operation(inventory, 42, segments);
  EXPECT_EQ(operation.target_opstamp(), 42u);
  EXPECT_EQ(std::vector(operation.segment_ids().begin(), operation.segment_ids().end()), segments);
}

TEST(MergeOperationInventoryTest, SegmentsAreInAMergeWhileAHandleLives) {
  MergeOperationInventory inventory;
  EXPECT_TRUE(inventory.segment_in_merge().empty());
  const std::vector<SegmentId> first = ids(2);
  const std::vector<SegmentId> second = ids(3);
  // Held in optionals so that the test can drop a handle midway with reset.
  std::optional<MergeOperation> a(std::in_place, inventory, 5, first);
  std::optional<MergeOperation> b(std::in_place, inventory, 6, second);
  const MergeOperation b_copy = *b;  // the merge job's handle

  std::unordered_set<SegmentId> expected(first.begin(), first.end());
  expected.insert(second.begin(), second.end());
  EXPECT_EQ(inventory.segment_in_merge(), expected);
  EXPECT_EQ(inventory.list().size(), 2u);

  a.reset();  // the merge ended
  b.reset();  // one handle of two
  // Only the record of `a` has lost its last handle; b_copy still holds the other, so its three
  // segments stay.
  EXPECT_EQ(inventory.segment_in_merge(),
            std::unordered_set<SegmentId>(second.begin(), second.end()));
  const std::vector<MergeOperation> listed = inventory.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].same_record(b_copy));
  EXPECT_EQ(listed[0].target_opstamp(), 6u);
}

TEST(MergeOperationInventoryTest, CopiesOfTheInventoryShareItsRecords) {
  MergeOperationInventory inventory;
  const MergeOperationInventory shared = inventory;
  // Registered through the copy and looked up through the original.
  const MergeOperation operation(shared, 1, ids(1));
  EXPECT_EQ(inventory.list().size(), 1u);
}

// Operations are created on one thread and released on others while the
// creating thread keeps asking which segments are in a merge.
TEST(MergeOperationInventoryConcurrencyTest, ReleasedOnOtherThreads) {
  MergeOperationInventory inventory;
  const std::vector<SegmentId> kept = ids(1);
  const MergeOperation held(inventory, 0, kept);
  {
    // A jthread joins when destroyed, so the end of this block waits for all fifty.
    std::vector<std::jthread> merges;
    for (int i = 0; i < 50; ++i) {
      MergeOperation operation(inventory, static_cast<uint64_t>(i + 1), ids(2));
      // The move leaves the loop's own handle empty, so the record's life now depends on the
      // thread's.
      merges.emplace_back([op = std::move(operation)] { EXPECT_EQ(op.segment_ids().size(), 2u); });
      // How many of the merges are still alive depends on timing; `held` alone guarantees the one.
      EXPECT_GE(inventory.segment_in_merge().size(), 1u);
    }
  }
  EXPECT_EQ(inventory.segment_in_merge(), std::unordered_set<SegmentId>(kept.begin(), kept.end()));
}

}  // namespace
}  // namespace skelvan::indexer
