/*
 * Checks the state a column gathers while rows are recorded. ColumnWriter is fed rows in chosen
 * orders and then asked for its cardinality and raw record bytes. NumericalColumnWriter is tested
 * without any records: observe and force are called directly, as neither touches its column
 * member.
 */
#include "skelvan/columnar/column_writers.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace skelvan::columnar {
namespace {

// The largest i64 is also the first u64 value that makes observe drop I64.
constexpr uint64_t kI64Max = 9'223'372'036'854'775'807;

std::vector<uint8_t> records_of(const ColumnWriter& column, const stacker::MemoryArena& arena) {
  std::vector<uint8_t> out;
  column.read_records(arena, out);
  return out;
}

TEST(ColumnWriterTest, CardinalityFromRows) {
  stacker::MemoryArena arena;
  ColumnWriter rows_0_1_2;
  for (uint32_t row : {0u, 1u, 2u}) rows_0_1_2.record(row, true, arena);
  // Rows 0 to 2 cover a file of 3 rows; in a file of 4 the last row has no value, so the same
  // column is Optional.
  EXPECT_EQ(rows_0_1_2.cardinality(3), Cardinality::kFull);
  EXPECT_EQ(rows_0_1_2.cardinality(4), Cardinality::kOptional);

  ColumnWriter starts_late;
  // Row 0 was expected, so starting at 5 raises the column to Optional although row 5 ends the
  // file.
  starts_late.record(5, true, arena);
  EXPECT_EQ(starts_late.cardinality(6), Cardinality::kOptional);

  ColumnWriter twice;
  twice.record(0, true, arena);
  twice.record(0, false, arena);
  EXPECT_EQ(twice.cardinality(1), Cardinality::kMultivalued);
  twice.record(3, true, arena);  // a skip keeps Multivalued
  EXPECT_EQ(twice.cardinality(9), Cardinality::kMultivalued);

  ColumnWriter never;
  // A column without records covers 0 rows, which falls short of 10 but not of 0.
  EXPECT_EQ(never.cardinality(10), Cardinality::kOptional);
  EXPECT_EQ(never.cardinality(0), Cardinality::kFull);
  EXPECT_FALSE(never.last_row());
}

TEST(ColumnWriterTest, RecordsNewDocOnlyForANewRow) {
  stacker::MemoryArena arena;
  ColumnWriter column;
  column.record(0, UnorderedId{7}, arena);
  column.record(0, UnorderedId{0}, arena);
  column.record(300, UnorderedId{1}, arena);
  column.record(2, UnorderedId{2}, arena);  // below the next row: one more value of row 300
  // Six records: row 0, values 7 and 0, row 300 with its low byte first (0x012C), values 1 and 2.
  EXPECT_EQ(records_of(column, arena),
            (std::vector<uint8_t>{0x00, 0x41, 0x07, 0x40, 0x02, 0x2C, 0x01, 0x41, 0x01, 0x41, 0x02}));
  EXPECT_EQ(column.last_row(), 300u);
}

struct TypeCase {
  std::vector<NumericalValue> values;
  NumericalType expected;
};

TEST(NumericalColumnWriterTest, TypeResolution) {
  using V = NumericalValue;
  // Exclusions add up over a list: in the fourth case kI64Max rules out I64 and -1 rules out U64,
  // which leaves F64.
  const TypeCase cases[] = {
      {{}, NumericalType::kI64},
      {{V::u64(1), V::u64(kI64Max - 1)}, NumericalType::kI64},
      // 2^63 - 1 itself does not fit I64 here, though it would as a number.
      {{V::u64(1), V::u64(kI64Max - 1), V::u64(kI64Max)}, NumericalType::kU64},
      {{V::u64(1), V::u64(kI64Max - 1), V::u64(kI64Max), V::i64(-1)}, NumericalType::kF64},
      {{V::i64(-5), V::u64(3)}, NumericalType::kI64},
      {{V::i64(5), V::u64(kI64Max + 1)}, NumericalType::kU64},
      {{V::i64(-5), V::f64(0.5)}, NumericalType::kF64},
      {{V::f64(1.0)}, NumericalType::kF64},
  };
  for (const TypeCase& c : cases) {
    NumericalColumnWriter column;
    for (const NumericalValue& v : c.values) column.observe(v);
    EXPECT_EQ(column.numerical_type(), c.expected) << c.values.size() << " values";
  }
}

TEST(NumericalColumnWriterTest, ForcingPicksTheType) {
  NumericalColumnWriter column;
  column.observe(NumericalValue::i64(1));
  // The 1 seen so far excludes neither integer type, so U64 is accepted in place of the I64 that
  // would have been picked.
  column.force(NumericalType::kU64);
  EXPECT_EQ(column.numerical_type(), NumericalType::kU64);
  column.observe(NumericalValue::u64(kI64Max + 1));  // a forced column only checks the type
  EXPECT_EQ(column.numerical_type(), NumericalType::kU64);

  NumericalColumnWriter negative;
  negative.observe(NumericalValue::i64(-1));
  negative.force(NumericalType::kF64);  // F64 is always accepted
  EXPECT_EQ(negative.numerical_type(), NumericalType::kF64);
}

TEST(NumericalColumnWriterDeathTest, BrokenContractsStop) {
  NumericalColumnWriter forced;
  forced.force(NumericalType::kI64);
  // Types are compared, not values: 7 would fit an i64. The statement runs in a child process, so
  // the column is unchanged for the next check.
  EXPECT_DEATH(forced.observe(NumericalValue::u64(7)),
               "Input type forbidden. This column has been forced to type I64, received U64\\(7\\)");
  EXPECT_DEATH(forced.force(NumericalType::kU64), "");

  NumericalColumnWriter negative;
  negative.observe(NumericalValue::i64(-1));
  // The -1 cleared fits_u64, so the check in force fails; the empty pattern accepts any message.
  EXPECT_DEATH(negative.force(NumericalType::kU64), "");
}

}  // namespace
}  // namespace skelvan::columnar
