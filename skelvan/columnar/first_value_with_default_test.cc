/*
 * Checks the one-value-per-document view over each kind of column index. Three tests write rows
 * through a real writer and reader, and first assert the cardinality they got so that the intended
 * branch is the one exercised. The last test builds its column by hand.
 */
#include "skelvan/columnar/first_value_with_default.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "skelvan/columnar/columnar_test_util.h"
#include "skelvan/columnar/vec_column.h"

namespace skelvan::columnar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The u64 column "v" of a file whose rows hold `rows` (no entry: no value).
Column<uint64_t> u64_column(const std::vector<std::vector<uint64_t>>& rows) {
  ColumnarWriter writer;
  writer.record_column_type("v", ColumnType::kU64, false);
  for (uint32_t row = 0; row < rows.size(); ++row) {
    for (uint64_t v : rows[row]) writer.record_numerical(row, "v", NumericalValue::u64(v));
  }
  const ColumnarReader reader =
      testing::open_reader(testing::serialize_to_bytes(writer, static_cast<uint32_t>(rows.size())));
  auto column = testing::open_only_column(reader, "v").into_u64();
  EXPECT_TRUE(column);
  return *column;
}

// Reads through iter(), so the length of the result also shows how many rows the view presents.
std::vector<uint64_t> read_all(const ColumnValues<uint64_t>& values) {
  std::vector<uint64_t> out;
  for (uint64_t v : values.iter()) out.push_back(v);
  return out;
}

TEST(FirstValueWithDefault, MultivaluedTakesTheFirstValue) {
  // The first row holds 5 before 2, which tells the first value apart from the smallest.
  const Column<uint64_t> column = u64_column({{5, 2}, {}, {8}});
  ASSERT_EQ(column.cardinality(), Cardinality::kMultivalued);
  const auto view = first_value_with_default(column, 0);
  EXPECT_EQ(view->num_vals(), 3u);
  EXPECT_THAT(read_all(*view), ElementsAre(5, 0, 8));
  // The statistics are the stored values', not the defaults'.
  EXPECT_EQ(view->min_value(), 2u);
  EXPECT_EQ(view->max_value(), 8u);
  std::vector<uint32_t> hits;
  // Row 1 matches only through its default 0. Row 0 does not match by its second value 2, because
  // the search sees 5 there.
  view->get_row_ids_for_value_range({0, 4}, {0, 3}, hits);
  EXPECT_THAT(hits, ElementsAre(1));
}

TEST(FirstValueWithDefault, OptionalFillsTheDefault) {
  const Column<uint64_t> column = u64_column({{}, {}, {7}, {}});
  ASSERT_EQ(column.cardinality(), Cardinality::kOptional);
  const auto zero = first_value_with_default(column, 0);
  EXPECT_EQ(zero->num_vals(), 4u);
  EXPECT_THAT(read_all(*zero), ElementsAre(0, 0, 7, 0));
  const auto nine = first_value_with_default(column, 9);
  EXPECT_THAT(read_all(*nine), ElementsAre(9, 9, 7, 9));
  std::vector<uint64_t> picked(2);
  // Document 2 has a stored value and document 3 does not, so one bulk read covers both cases.
  nine->get_vals(std::vector<uint32_t>{2, 3}, picked);
  EXPECT_THAT(picked, ElementsAre(7, 9));
}

TEST(FirstValueWithDefault, FullReadsEveryValue) {
  const Column<uint64_t> column = u64_column({{4}, {1}, {6}});
  ASSERT_EQ(column.cardinality(), Cardinality::kFull);
  // Every row has a value, so the default of 100 must not appear.
  const auto view = first_value_with_default(column, 100);
  EXPECT_EQ(view->num_vals(), 3u);
  EXPECT_THAT(read_all(*view), ElementsAre(4, 1, 6));
}

TEST(FirstValueWithDefault, EmptyIndexHasNoRows) {
  // The index is empty over 5 rows while one value is stored, a value no document reaches.
  // Iteration yields nothing, yet a direct read of document 2 gives the default.
  const Column<uint64_t> column(ColumnIndex::empty(5),
                                std::make_shared<const VecColumn>(std::vector<uint64_t>{1}));
  const auto view = first_value_with_default(column, 3);
  EXPECT_EQ(view->num_vals(), 0u);
  EXPECT_THAT(read_all(*view), IsEmpty());
  EXPECT_EQ(view->get_val(2), 3u);
}

}  // namespace
}  // namespace skelvan::columnar
