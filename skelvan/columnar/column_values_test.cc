/*
 * Exercises the read operations of column values in two settings. RecordingColumn overrides just
 * the pure virtual members, so calls on it run the defaults that ColumnValues supplies, and its
 * log shows which rows they fetched. The remaining tests use VecColumn and EmptyColumnValues,
 * alone or under MonotonicMappingColumn, where a range search has to carry its bounds back through
 * the mapping to the stored u64 images.
 */
#include "skelvan/columnar/column_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "skelvan/columnar/empty_column_values.h"
#include "skelvan/columnar/monotonic_mapping_column.h"
#include "skelvan/columnar/vec_column.h"

namespace skelvan::columnar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Values through the plain defaults of the interface; records each row read.
class RecordingColumn final : public ColumnValues<uint64_t> {
 public:
  explicit RecordingColumn(std::vector<uint64_t> values) : values_(std::move(values)) {}
  uint64_t get_val(uint32_t row) const override {
    // Logged in call order, so a test can compare the exact sequence of rows.
    reads.push_back(row);
    return values_[row];
  }
  // A constant will do for both bounds: the defaults rely on get_val, get_range and num_vals,
  // never on min_value or max_value.
  uint64_t min_value() const override { return 0; }
  uint64_t max_value() const override { return 0; }
  uint32_t num_vals() const override { return static_cast<uint32_t>(values_.size()); }

  // Mutable because get_val is const; the log keeps growing until a test clears it.
  mutable std::vector<uint32_t> reads;

 private:
  std::vector<uint64_t> values_;
};

TEST(VecColumn, ValuesBoundsAndRangeSearch) {
  const VecColumn column({7, 3, 9});
  EXPECT_EQ(column.num_vals(), 3u);
  EXPECT_EQ(column.min_value(), 3u);
  EXPECT_EQ(column.max_value(), 9u);
  std::vector<uint32_t> hits;
  // Both value bounds are inclusive, so 3 and 7 match, and the row end 10 must be cut to the 3
  // rows there are.
  column.get_row_ids_for_value_range({3, 7}, {0, 10}, hits);
  EXPECT_THAT(hits, ElementsAre(0, 1));
  std::vector<uint64_t> all;
  for (uint64_t v : column.iter()) all.push_back(v);
  EXPECT_THAT(all, ElementsAre(7, 3, 9));
  uint64_t two[2];
  column.get_range(1, two);
  EXPECT_THAT(two, ElementsAre(3, 9));
}

TEST(ColumnValuesDefaults, RangeSearchBoundsAndRows) {
  const RecordingColumn column({5, 1, 5, 8, 5});
  struct Case {
    ValueRange<uint64_t> values;
    RowRange rows;
    std::vector<uint32_t> want;
  };
  const Case cases[] = {
      {{5, 5}, {0, 5}, {0, 2, 4}},   // low == high: exactly the equal rows
      {{0, 100}, {3, 99}, {3, 4}},   // end beyond num_vals: only existing rows
      {{0, 100}, {5, 9}, {}},        // first >= min(end, num_vals)
      {{0, 100}, {3, 3}, {}},        // empty row range
      {{8, 1}, {0, 5}, {}},          // inverted range: visits, appends nothing
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> hits = {77};  // the default appends
    column.get_row_ids_for_value_range(c.values, c.rows, hits);
    std::vector<uint32_t> want = {77};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(hits, want) << c.values.low << ".." << c.values.high;
  }
}

TEST(ColumnValuesDefaults, GetValsReadsInGroupsOfFour) {
  const RecordingColumn column({10, 11, 12, 13, 14, 15, 16});
  // Six indexes make one group of four and two left over, so both loops of get_vals run; their
  // mixed order shows that the output follows the indexes, not the rows.
  const uint32_t indexes[] = {6, 0, 5, 1, 4, 2};
  uint64_t out[6];
  column.get_vals(indexes, out);
  EXPECT_THAT(out, ElementsAre(16, 10, 15, 11, 14, 12));
  // Compared before get_vals_opt runs, which adds its own six reads to the log.
  EXPECT_THAT(column.reads, ElementsAre(6, 0, 5, 1, 4, 2));

  std::optional<uint64_t> opt[6];
  column.get_vals_opt(indexes, opt);
  EXPECT_EQ(opt[0], 16u);
  EXPECT_EQ(opt[5], 12u);

  column.reads.clear();
  // Two empty spans have equal lengths, so the length check passes and neither loop reads a row.
  column.get_vals({}, {});
  EXPECT_THAT(column.reads, IsEmpty());
}

TEST(ColumnValuesDefaultsDeathTest, GetValsWithDifferentLengthsStops) {
  const RecordingColumn column({1, 2, 3});
  const uint32_t indexes[] = {0, 1};
  uint64_t out[3];
  // The lengths 2 and 3 are compared before the first read; the pattern needs to match just a part
  // of the message.
  EXPECT_DEATH(column.get_vals(indexes, out), "different lengths");
}

TEST(ColumnValuesDefaults, GetRangeAndIterAcrossBatches) {
  std::vector<uint64_t> values;
  // 200 rows take four refills of the iterator, 64 + 64 + 64 + 8, and distinct squares reveal a
  // row skipped or repeated at a batch edge.
  for (uint64_t i = 0; i < 200; ++i) values.push_back(i * i);
  const RecordingColumn column(values);
  std::vector<uint64_t> seen;
  for (uint64_t v : column.iter()) seen.push_back(v);
  EXPECT_EQ(seen, values);
  uint64_t out[3];
  column.get_range(197, out);
  EXPECT_THAT(out, ElementsAre(197 * 197, 198 * 198, 199 * 199));
}

TEST(EmptyColumnValues, HasNoRows) {
  const EmptyColumnValues empty;
  EXPECT_EQ(empty.num_vals(), 0u);
  int count = 0;
  // With no rows the iterator skips its first refill and equals the sentinel at once.
  for ([[maybe_unused]] uint64_t v : empty.iter()) ++count;
  EXPECT_EQ(count, 0);
}

TEST(MonotonicMappingColumn, TypedViewOverSharedValues) {
  // An i64 is stored as its value plus 2^63, so that unsigned order equals signed order and 0
  // becomes kTop.
  constexpr uint64_t kTop = uint64_t{1} << 63;
  // Images of the i64 values -5, 0, 7.
  auto images = std::make_shared<const VecColumn>(std::vector<uint64_t>{kTop - 5, kTop, kTop + 7});
  using AsI64 = StrictlyMonotonicMappingInverter<StrictlyMonotonicMappingToInternal<int64_t>>;
  const MonotonicMappingColumn<std::shared_ptr<const VecColumn>, AsI64> typed(images);
  EXPECT_EQ(typed.min_value(), -5);
  EXPECT_EQ(typed.max_value(), 7);
  EXPECT_EQ(typed.get_val(0), -5);
  std::vector<uint32_t> hits;
  // In images the search runs from kTop - 5 to kTop, which leaves out row 2 at kTop + 7.
  typed.get_row_ids_for_value_range({-5, 0}, {0, 3}, hits);
  EXPECT_THAT(hits, ElementsAre(0, 1));
  hits.clear();
  typed.get_row_ids_for_value_range({7, -5}, {0, 3}, hits);  // inverted reaches the inner as such
  EXPECT_THAT(hits, IsEmpty());
  std::vector<int64_t> all;
  for (int64_t v : typed.iter()) all.push_back(v);
  EXPECT_THAT(all, ElementsAre(-5, 0, 7));
}

TEST(MonotonicMappingColumn, U64ViewOfBoolClampsBounds) {
  // A bool column (true, false, true) seen as u64 again: every bound other
  // than 0 becomes true.
  auto images = std::make_shared<const VecColumn>(std::vector<uint64_t>{1, 0, 1});
  using AsBool = StrictlyMonotonicMappingInverter<StrictlyMonotonicMappingToInternal<bool>>;
  auto bools = std::make_shared<const MonotonicMappingColumn<std::shared_ptr<const VecColumn>, AsBool>>(
      images);
  // The outer view sees just the ColumnValues<bool> interface, so a search passes two mappings:
  // u64 bounds to bool, then bool to the stored 0 or 1.
  const MonotonicMappingColumn<std::shared_ptr<const ColumnValues<bool>>,
                               StrictlyMonotonicMappingToInternal<bool>>
      as_u64(bools);
  std::vector<uint32_t> hits;
  // 5 and 9 both turn into true, so the search is for true alone and finds rows 0 and 2.
  as_u64.get_row_ids_for_value_range({5, 9}, {0, 3}, hits);
  EXPECT_THAT(hits, ElementsAre(0, 2));
  hits.clear();
  as_u64.get_row_ids_for_value_range({0, 0}, {0, 3}, hits);
  EXPECT_THAT(hits, ElementsAre(1));
}

TEST(MonotonicMappingColumn, FloatCoercionOfI64) {
  constexpr uint64_t kTop = uint64_t{1} << 63;
  auto images = std::make_shared<const VecColumn>(std::vector<uint64_t>{kTop - 3, kTop + 2, kTop + 4});
  using AsI64 = StrictlyMonotonicMappingInverter<StrictlyMonotonicMappingToInternal<int64_t>>;
  auto ints =
      std::make_shared<const MonotonicMappingColumn<std::shared_ptr<const VecColumn>, AsI64>>(images);
  // Reads go from image to i64 to double, searches the opposite way; the stored values are -3, 2
  // and 4.
  const MonotonicMappingColumn<std::shared_ptr<const ColumnValues<int64_t>>, MapI64ToF64> as_f64(ints);
  EXPECT_EQ(as_f64.get_val(0), -3.0);
  std::vector<uint32_t> hits;
  as_f64.get_row_ids_for_value_range({-3.9, 2.9}, {0, 3}, hits);  // truncated to [-3, 2]
  EXPECT_THAT(hits, ElementsAre(0, 1));
}

}  // namespace
}  // namespace skelvan::columnar
