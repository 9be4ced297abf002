/*
 * Checks merged column indexes by building small source indexes, merging them under a row order
 * and reading the resulting stream back as a plain list. Stacked merges come first, then shuffled
 * ones, then the conversion to start offsets that stacked multivalued merges rely on, and last the
 * arithmetic of the stack order itself. Each expected list is either the output rows that hold a
 * value or the start offsets, depending on the merged cardinality, so that is checked before the
 * list is read.
 */
#include "skelvan/columnar/merged_column_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "skelvan/columnar/merge_test_util.h"

namespace skelvan::columnar {
namespace {

using testing::alive_bitset;
using testing::collect;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::multivalued_index;
using testing::optional_index;

// Uses up a single iterator, where collect starts a new pass over an iterable. The conversion
// returns a bare iterator, so it needs this form.
std::vector<uint32_t> drain(ValueIter<uint32_t>& it) {
  std::vector<uint32_t> out;
  while (std::optional<uint32_t> v = it.next()) out.push_back(*v);
  return out;
}

TEST(MergeColumnIndexStacked, FullAndMissingSourcesGiveOptional) {
  const std::vector<ColumnIndex> indexes = {ColumnIndex::full(), ColumnIndex::empty(3),
                                            ColumnIndex::full()};
  // The sources take output rows 0 to 1, 2 to 4 and 5. The middle one has no values, which leaves
  // 0, 1 and 5.
  const MergeRowOrder order(StackMergeOrder({2, 5, 6}));
  const MergedColumnIndex merged = merge_column_index(indexes, order);
  // This has to stop the test on failure: a Full result has a null source, which the lines below
  // would dereference.
  ASSERT_EQ(merged.cardinality(), Cardinality::kOptional);
  EXPECT_EQ(merged.num_rows(), 6u);
  EXPECT_THAT(collect(*merged.source()), ElementsAre(0, 1, 5));
  // A second pass gives the same rows.
  EXPECT_THAT(collect(*merged.source()), ElementsAre(0, 1, 5));
}

TEST(MergeColumnIndexStacked, OptionalRowsMoveByTheirSourceStart) {
  const std::vector<ColumnIndex> indexes = {optional_index({1, 2}, 3), ColumnIndex::full(),
                                            optional_index({0}, 2)};
  // The starts are 0, 3 and 4, so rows 1 and 2 stay, the full source gives 3, and row 0 of the
  // last source becomes 4.
  const MergeRowOrder order(StackMergeOrder({3, 4, 6}));
  const MergedColumnIndex merged = merge_column_index(indexes, order);
  ASSERT_EQ(merged.cardinality(), Cardinality::kOptional);
  EXPECT_THAT(collect(*merged.source()), ElementsAre(1, 2, 3, 4));
}

TEST(MergeColumnIndexStacked, MultivaluedOffsetsFollowEachOther) {
  {
    const std::vector<ColumnIndex> indexes = {ColumnIndex::full(), multivalued_index({0, 2, 3})};
    // The row order is a temporary that ends with this statement. The source can still be read
    // afterwards because stacked iterables keep their own copy of the order.
    const MergedColumnIndex merged = merge_column_index(indexes, StackMergeOrder({2, 4}));
    ASSERT_EQ(merged.cardinality(), Cardinality::kMultivalued);
    // The full source gives 0, 1, 2. The second drops its leading 0 and adds 2 to the rest, so 2
    // and 3 become 4 and 5.
    EXPECT_THAT(collect(*merged.source()), ElementsAre(0, 1, 2, 4, 5));
  }
  {
    // Optional, Empty and Multivalued sources: 7 rows, 8 offsets.
    const std::vector<ColumnIndex> indexes = {optional_index({1}, 3), ColumnIndex::empty(2),
                                              multivalued_index({0, 0, 3})};
    const MergedColumnIndex merged = merge_column_index(indexes, StackMergeOrder({3, 5, 7}));
    ASSERT_EQ(merged.cardinality(), Cardinality::kMultivalued);
    // The optional source gives 0, 0, 1, 1, the empty one repeats 1 twice, and the last adds 1 to
    // its offsets 0 and 3.
    EXPECT_THAT(collect(*merged.source()), ElementsAre(0, 0, 1, 1, 1, 1, 1, 4));
  }
}

TEST(MergeColumnIndexStacked, CardinalityIsTheLargest) {
  struct Case {
    std::vector<ColumnIndex> indexes;
    std::vector<uint32_t> cumulated;
    Cardinality expected;
  };
  const Case cases[] = {
      {{}, {}, Cardinality::kFull},
      {{ColumnIndex::full(), ColumnIndex::full()}, {2, 5}, Cardinality::kFull},
      // A source without the column and without rows changes nothing.
      {{ColumnIndex::full(), ColumnIndex::empty(0)}, {2, 2}, Cardinality::kFull},
      {{ColumnIndex::full(), ColumnIndex::empty(1)}, {2, 3}, Cardinality::kOptional},
      {{optional_index({0}, 2), multivalued_index({0, 2})}, {2, 3}, Cardinality::kMultivalued},
  };
  for (const Case& c : cases) {
    const MergedColumnIndex merged = merge_column_index(c.indexes, StackMergeOrder(c.cumulated));
    EXPECT_EQ(merged.cardinality(), c.expected) << c.indexes.size() << " sources";
  }
}

TEST(MergeColumnIndexShuffled, DeletedRowsDoNotRaiseTheCardinality) {
  // Source 0: Optional over 3 rows with values at 0 and 2, live {0, 2};
  // source 1: Full over 2 rows, nothing deleted.
  {
    const std::vector<ColumnIndex> indexes = {optional_index({0, 2}, 3), ColumnIndex::full()};
    const MergeRowOrder order(ShuffledMergeOrder({{1, 1}, {0, 0}, {1, 0}, {0, 2}},
                                                 {alive_bitset(3, {0, 2}), std::nullopt}));
    // Row 1, the only one without a value, is deleted, so each live row of source 0 has exactly
    // one value.
    EXPECT_EQ(merge_column_index(indexes, order).cardinality(), Cardinality::kFull);
  }
  // Row 0 holds two values and row 2 none: which of them are live decides.
  struct Case {
    std::vector<uint32_t> alive;
    Cardinality expected;
    std::vector<uint32_t> source;  // rows with a value, or start offsets
  };
  const Case cases[] = {
      {{1}, Cardinality::kFull, {}},
      {{1, 2}, Cardinality::kOptional, {0}},
      {{0, 2}, Cardinality::kMultivalued, {0, 2, 2}},
      {{}, Cardinality::kFull, {}},
  };
  for (const Case& c : cases) {
    // The offset differences give rows 0, 1 and 2 two, one and no values.
    const std::vector<ColumnIndex> indexes = {multivalued_index({0, 2, 3, 3})};
    std::vector<RowAddr> rows;
    for (uint32_t row : c.alive) rows.push_back({0, row});
    // Must be a named variable that outlives the merged index, since shuffled iterables borrow the
    // order they walk.
    const MergeRowOrder order(ShuffledMergeOrder(rows, {alive_bitset(3, c.alive)}));
    const MergedColumnIndex merged = merge_column_index(indexes, order);
    EXPECT_EQ(merged.cardinality(), c.expected) << c.alive.size();
    // Full results carry no source, so for those cases the cardinality is the whole check.
    if (merged.source()) {
      EXPECT_THAT(collect(*merged.source()), ElementsAreArray(c.source));
    }
  }
}

TEST(MergeColumnIndexShuffled, RowsFollowTheOrder) {
  // Values per row are 0 and 1 in source 0, and 3 and 0 in source 1.
  const std::vector<ColumnIndex> indexes = {optional_index({1}, 2), multivalued_index({0, 3, 3})};
  {
    // Without deletions each source counts whole: Multivalued.
    const MergeRowOrder order(
        ShuffledMergeOrder({{1, 1}, {0, 1}, {1, 0}, {0, 0}}, {std::nullopt, std::nullopt}));
    const MergedColumnIndex merged = merge_column_index(indexes, order);
    ASSERT_EQ(merged.cardinality(), Cardinality::kMultivalued);
    // The output rows hold 0, 1, 3 and 0 values in turn, and the offsets are their running count
    // after a leading 0.
    EXPECT_THAT(collect(*merged.source()), ElementsAre(0, 0, 1, 4, 4));
  }
  {
    // Source 1 keeps only its valueless row: Optional, rows of source 0.
    const MergeRowOrder order(
        ShuffledMergeOrder({{1, 1}, {0, 1}, {0, 0}}, {std::nullopt, alive_bitset(2, {1})}));
    const MergedColumnIndex merged = merge_column_index(indexes, order);
    // Source 0 has no bit set and counts as Optional. The one live row of source 1 has no value,
    // which also makes it Optional although its index is Multivalued.
    ASSERT_EQ(merged.cardinality(), Cardinality::kOptional);
    EXPECT_EQ(merged.num_rows(), 3u);
    EXPECT_THAT(collect(*merged.source()), ElementsAre(1));
  }
}

TEST(ConvertColumnOptToMultivaluedIndex, EveryKind) {
  struct Case {
    ColumnIndex index;
    uint32_t num_rows;
    std::vector<uint32_t> expected;
  };
  // Every list has one entry more than the rows, so even zero rows give a single 0. For values at
  // rows 1 and 2 of 4, the ranks are 0, 0, 1, 2 and the closing total is 2.
  const Case cases[] = {
      {ColumnIndex::empty(3), 3, {0, 0, 0, 0}}, {ColumnIndex::empty(0), 0, {0}},
      {ColumnIndex::full(), 3, {0, 1, 2, 3}},   {optional_index({1, 2}, 4), 4, {0, 0, 1, 2, 2}},
      {optional_index({}, 2), 2, {0, 0, 0}},    {multivalued_index({0, 2, 2, 5}), 3, {0, 2, 2, 5}},
  };
  for (const Case& c : cases) {
    // The iterator borrows the index, which stays alive in the case table while it is drained.
    auto it = convert_column_opt_to_multivalued_index(c.index, c.num_rows);
    EXPECT_THAT(drain(*it), ElementsAreArray(c.expected)) << c.expected.size();
  }
}

TEST(StackMergeOrder, RowsOfEachSource) {
  // Source 1 is empty: its end equals the end before it, so source 2 also starts at row 2 and
  // covers rows 2 to 6.
  const StackMergeOrder order({2, 2, 7});
  EXPECT_EQ(order.num_rows(), 7u);
  EXPECT_EQ(order.start(0), 0u);
  EXPECT_EQ(order.num_rows_of(1), 0u);
  EXPECT_EQ(order.start(2), 2u);
  EXPECT_EQ(order.end(2), 7u);
  EXPECT_EQ(StackMergeOrder({}).num_rows(), 0u);
  EXPECT_THAT(StackMergeOrder({}).cumulated_row_ids(), IsEmpty());
}

}  // namespace
}  // namespace skelvan::columnar
