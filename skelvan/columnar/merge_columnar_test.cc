/*
 * Merges small columnar files built in memory and checks what comes out: which columns are written
 * and with what type, cardinality, rows and, in places, exact bytes. make_file writes and reopens
 * a source, merge or merge_stacked joins the sources into new bytes and opens the result, and
 * columns_of, rows_of and body_of read it for comparison. try_merge hands back the error instead,
 * for the test of refused input. A row order belongs to the list of readers it is used with, so
 * both must have the sources in the same order.
 */
#include "skelvan/columnar/merge_columnar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/columnar/columnar_test_util.h"
#include "skelvan/columnar/merge_test_util.h"

namespace skelvan::columnar {
namespace {

using testing::alive_bitset;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::open_only_column;
using testing::open_reader;
using ::testing::Pair;
using testing::serialize_to_bytes;

using Bytes = std::vector<uint8_t>;

// A columnar file of `num_rows` rows filled by `fill`.
ColumnarReader make_file(uint32_t num_rows, const std::function<void(ColumnarWriter&)>& fill) {
  ColumnarWriter writer;
  fill(writer);
  return open_reader(serialize_to_bytes(writer, num_rows));
}

// The U64 column `name` with the listed (row, value) pairs.
std::function<void(ColumnarWriter&)> u64_values(std::string name,
                                                std::vector<std::pair<uint32_t, uint64_t>> values) {
  return [name = std::move(name), values = std::move(values)](ColumnarWriter& writer) {
    // Forces U64; values this small would otherwise come out as I64, and the tests name the type
    // they open.
    writer.record_column_type(name, ColumnType::kU64, false);
    for (const auto& [row, v] : values) writer.record_numerical(row, name, NumericalValue::u64(v));
  };
}

IoResult<Bytes> try_merge(const std::vector<ColumnarReader>& readers,
                          const std::vector<RequiredColumn>& required, MergeRowOrder order) {
  common::VecWriter out;
  auto done = merge_columnar(readers, required, std::move(order), out);
  if (!done) return std::unexpected(done.error());
  return out.take();
}

ColumnarReader merge(const std::vector<ColumnarReader>& readers,
                     const std::vector<RequiredColumn>& required, MergeRowOrder order) {
  auto merged = try_merge(readers, required, std::move(order));
  // The error text is read only when the check fails, so error() is not called on a successful
  // result. After a failure the test goes on and opens an empty byte list.
  EXPECT_TRUE(merged) << merged.error().text();
  return open_reader(merged.value_or(Bytes{}));
}

ColumnarReader merge_stacked(const std::vector<ColumnarReader>& readers,
                             const std::vector<RequiredColumn>& required = {}) {
  return merge(readers, required, StackMergeOrder::stack(readers));
}

// Every column of the file as (name, type).
std::vector<std::pair<std::string, ColumnType>> columns_of(const ColumnarReader& reader) {
  auto columns = reader.list_columns();
  // EXPECT is used because a failed ASSERT returns without a value, which only a function
  // returning void allows.
  EXPECT_TRUE(columns);
  std::vector<std::pair<std::string, ColumnType>> out;
  for (const auto& [name, handle] : *columns) out.emplace_back(name, handle.column_type());
  return out;
}

template <class T>
std::vector<std::vector<T>> rows_of(const Column<T>& column, uint32_t num_rows) {
  std::vector<std::vector<T>> rows;
  for (uint32_t row = 0; row < num_rows; ++row) rows.push_back(column.values_for_doc(row));
  return rows;
}

// The body bytes of the one column `name`.
Bytes body_of(const ColumnarReader& reader, std::string_view name) {
  auto handles = reader.read_columns(name);
  // A name can have one column per type category, so the check for a single handle makes at(0) the
  // right one.
  EXPECT_TRUE(handles && handles->size() == 1u);
  auto bytes = handles->at(0).file_slice().read_bytes();
  EXPECT_TRUE(bytes);
  return Bytes(bytes->data(), bytes->data() + bytes->len());
}

TEST(MergeColumnar, RequiredColumnWithoutSourceIsWritten) {
  const std::vector<RequiredColumn> required = {{"r", ColumnType::kU64}};
  {
    const ColumnarReader merged = merge_stacked(
        {make_file(2, [](ColumnarWriter&) {}), make_file(3, [](ColumnarWriter&) {})}, required);
    EXPECT_EQ(merged.num_rows(), 5u);
    EXPECT_THAT(columns_of(merged), ElementsAre(Pair("r", ColumnType::kU64)));
    auto column = open_only_column(merged, "r").into_u64();
    ASSERT_TRUE(column);
    EXPECT_EQ(column->cardinality(), Cardinality::kOptional);
    EXPECT_EQ(column->num_docs(), 5u);
    EXPECT_EQ(column->values()->num_vals(), 0u);
  }
  {
    const ColumnarReader merged = merge_stacked({make_file(0, [](ColumnarWriter&) {})}, required);
    auto column = open_only_column(merged, "r").into_u64();
    ASSERT_TRUE(column);
    // With no rows at all, no row lacks a value, so the empty column is Full here and not
    // Optional.
    EXPECT_EQ(column->cardinality(), Cardinality::kFull);
    EXPECT_EQ(column->values()->num_vals(), 0u);
  }
  {
    // No source at all still gives a complete, empty file.
    const ColumnarReader merged = merge_stacked({}, required);
    EXPECT_EQ(merged.num_rows(), 0u);
    EXPECT_THAT(columns_of(merged), ElementsAre(Pair("r", ColumnType::kU64)));
  }
}

TEST(MergeColumnar, ColumnsWithoutSurvivingValuesAreNotWritten) {
  // "x" has a value only on row 1, which is deleted; "z" was declared but
  // never got a value; "y" has a value on a live row.
  const ColumnarReader source = make_file(3, [](ColumnarWriter& writer) {
    // No type is declared for "x" and "y", so their small U64 values are stored as I64, as the
    // checks below show.
    writer.record_numerical(1, "x", NumericalValue::u64(4));
    writer.record_numerical(2, "y", NumericalValue::u64(5));
    writer.record_column_type("z", ColumnType::kU64, false);
  });
  // The stacked order knows nothing of deleted rows, so row 1 stays and "x" with it; only "z"
  // drops out.
  const ColumnarReader stacked = merge_stacked({source});
  EXPECT_THAT(columns_of(stacked),
              ElementsAre(Pair("x", ColumnType::kI64), Pair("y", ColumnType::kI64)));
  const ColumnarReader shuffled =
      merge({source}, {},
            ShuffledMergeOrder::over_alive_rows(std::vector{source}, {alive_bitset(3, {0, 2})}));
  EXPECT_EQ(shuffled.num_rows(), 2u);
  EXPECT_THAT(columns_of(shuffled), ElementsAre(Pair("y", ColumnType::kI64)));
  auto y = open_only_column(shuffled, "y").into_i64();
  ASSERT_TRUE(y);
  // Live rows 0 and 2 become rows 0 and 1: source row 0 has no "y", and source row 2 has 5.
  EXPECT_THAT(rows_of(*y, 2), ElementsAre(IsEmpty(), ElementsAre(5)));
}

TEST(MergeColumnar, StackedIndexesAndValues) {
  {
    // Full over 2 rows, no column over 3 rows, Full over 1 row.
    const ColumnarReader merged = merge_stacked({
        make_file(2, u64_values("v", {{0, 10}, {1, 11}})),
        make_file(3, u64_values("w", {{0, 1}})),
        make_file(1, u64_values("v", {{0, 12}})),
    });
    EXPECT_EQ(merged.num_rows(), 6u);
    auto v = open_only_column(merged, "v").into_u64();
    ASSERT_TRUE(v);
    // The middle source has no "v", so rows 2 to 4 are empty and the merged column cannot stay
    // Full. The last source starts at row 2 + 3 = 5.
    EXPECT_EQ(v->cardinality(), Cardinality::kOptional);
    EXPECT_THAT(rows_of(*v, 6), ElementsAre(ElementsAre(10), ElementsAre(11), IsEmpty(), IsEmpty(),
                                            IsEmpty(), ElementsAre(12)));
  }
  {
    // Full over 2 rows, then Multivalued with start offsets 0, 2, 3.
    const ColumnarReader merged = merge_stacked({
        make_file(2, u64_values("v", {{0, 1}, {1, 2}})),
        make_file(2, u64_values("v", {{0, 3}, {0, 4}, {1, 5}})),
    });
    auto v = open_only_column(merged, "v").into_u64();
    ASSERT_TRUE(v);
    ASSERT_EQ(v->cardinality(), Cardinality::kMultivalued);
    // The offsets of the second source move up by the 2 values before it, giving row starts 0, 1,
    // 2 and 4 and an end at 5.
    EXPECT_EQ(v->values()->num_vals(), 5u);
    EXPECT_THAT(rows_of(*v, 4),
                ElementsAre(ElementsAre(1), ElementsAre(2), ElementsAre(3, 4), ElementsAre(5)));
  }
}

TEST(MergeColumnar, ShuffledRowsTakeTheirSourceValues) {
  // Source 0: Optional over 3 rows (values at 0 and 2), live {0, 2}.
  // Source 1: Full over 2 rows without deletions.
  const std::vector<ColumnarReader> readers = {
      make_file(3, u64_values("v", {{0, 100}, {2, 102}})),
      make_file(2, u64_values("v", {{0, 200}, {1, 201}})),
  };
  // Each entry names a source and then a row in it, so {1, 1} comes first and reads 201. The order
  // lists all four live rows and leaves out the deleted row 1 of source 0.
  const ColumnarReader merged = merge(readers, {},
                                      ShuffledMergeOrder({{1, 1}, {0, 0}, {1, 0}, {0, 2}},
                                                         {alive_bitset(3, {0, 2}), std::nullopt}));
  EXPECT_EQ(merged.num_rows(), 4u);
  auto v = open_only_column(merged, "v").into_u64();
  ASSERT_TRUE(v);
  // Row 1 of source 0 is the only one without a value, and it is deleted. The live rows all have
  // one, so the Optional source does not make the result Optional.
  EXPECT_EQ(v->cardinality(), Cardinality::kFull);
  EXPECT_THAT(rows_of(*v, 4),
              ElementsAre(ElementsAre(201), ElementsAre(100), ElementsAre(200), ElementsAre(102)));
}

TEST(MergeColumnar, NumericPromotion) {
  constexpr uint64_t kI64Max = 9'223'372'036'854'775'807;
  struct Case {
    std::function<void(ColumnarWriter&)> first;
    std::function<void(ColumnarWriter&)> second;
    ColumnType expected;
  };
  // The inner closures copy low and high, as they run in make_file after this lambda has returned.
  const auto i64 = [](int64_t low, int64_t high) {
    return [=](ColumnarWriter& w) {
      w.record_numerical(0, "n", NumericalValue::i64(low));
      w.record_numerical(1, "n", NumericalValue::i64(high));
    };
  };
  const auto u64 = [](uint64_t low, uint64_t high) {
    return [=](ColumnarWriter& w) {
      w.record_column_type("n", ColumnType::kU64, false);
      w.record_numerical(0, "n", NumericalValue::u64(low));
      w.record_numerical(1, "n", NumericalValue::u64(high));
    };
  };
  const auto f64 = [](double v) {
    return [=](ColumnarWriter& w) {
      w.record_numerical(0, "n", NumericalValue::f64(v));
      w.record_numerical(1, "n", NumericalValue::f64(v));
    };
  };
  // I64 is taken if every bound fits it, then U64, then F64. -3 with 10 gives I64; 0 with kI64Max
  // + 1 gives U64; -1 with kI64Max gives F64, since the limit itself no longer counts as fitting
  // I64. Sources of one type keep it, as the last two cases show.
  const Case cases[] = {
      {i64(-3, 7), u64(0, 10), ColumnType::kI64},
      {i64(0, 7), u64(0, kI64Max + 1), ColumnType::kU64},
      {i64(-1, 7), u64(0, kI64Max), ColumnType::kF64},
      {u64(0, 10), f64(0.5), ColumnType::kF64},
      {u64(1, UINT64_MAX), u64(2, 3), ColumnType::kU64},
      {i64(-5, -1), i64(1, 2), ColumnType::kI64},
  };
  for (const Case& c : cases) {
    const ColumnarReader merged = merge_stacked({make_file(2, c.first), make_file(2, c.second)});
    EXPECT_THAT(columns_of(merged), ElementsAre(Pair("n", c.expected)));
  }
  // The promoted values read back in the merged type.
  const ColumnarReader merged =
      merge_stacked({make_file(2, i64(-1, 7)), make_file(2, u64(0, kI64Max))});
  auto column = open_only_column(merged, "n").into_f64();
  ASSERT_TRUE(column);
  // A double cannot hold 2^63 - 1, so kI64Max reads back as 2^63; the expected value goes through
  // the same rounding.
  EXPECT_THAT(rows_of(*column, 4),
              ElementsAre(ElementsAre(-1.0), ElementsAre(7.0), ElementsAre(0.0),
                          ElementsAre(static_cast<double>(kI64Max))));
}

// Columns of one name are joined only within a type category. Strings, bytes, numbers, booleans
// and dates are separate categories, so a name shared by the sources can yield several columns.
TEST(MergeColumnar, CategoriesMakeSeparateColumns) {
  const ColumnarReader merged = merge_stacked({
      make_file(1,
                [](ColumnarWriter& w) {
                  w.record_str(0, "a", "text");
                  w.record_numerical(0, "d", NumericalValue::i64(3));
                }),
      make_file(1,
                [](ColumnarWriter& w) {
                  const uint8_t raw[] = {0xFF};
                  w.record_bytes(0, "a", raw);
                  w.record_datetime(0, "d", common::DateTime::from_timestamp_nanos(9));
                  w.record_bool(0, "d", true);
                }),
  });
  EXPECT_THAT(columns_of(merged),
              ElementsAre(Pair("a", ColumnType::kBytes), Pair("a", ColumnType::kStr),
                          Pair("d", ColumnType::kI64), Pair("d", ColumnType::kBool),
                          Pair("d", ColumnType::kDateTime)));
  auto handles = merged.read_columns("d");
  ASSERT_TRUE(handles);
  // The indexes 2 and 1 follow the order of the list checked above: I64, Bool, DateTime.
  auto date = handles->at(2).open();
  ASSERT_TRUE(date);
  auto dates = std::move(*date).into_date();
  ASSERT_TRUE(dates);
  EXPECT_THAT(rows_of(*dates, 2),
              ElementsAre(IsEmpty(), ElementsAre(common::DateTime::from_timestamp_nanos(9))));
  auto flag = handles->at(1).open();
  ASSERT_TRUE(flag);
  auto flags = std::move(*flag).into_bool();
  ASSERT_TRUE(flags);
  EXPECT_THAT(rows_of(*flags, 2), ElementsAre(IsEmpty(), ElementsAre(true)));
}

TEST(MergeColumnar, IpAddrColumns) {
  const auto ip = [](uint8_t last) {
    Ipv6Addr address{};
    address[10] = 0xFF;
    address[11] = 0xFF;
    address[15] = last;
    return address;
  };
  const std::vector<ColumnarReader> readers = {
      make_file(2, [&](ColumnarWriter& w) { w.record_ip_addr(0, "ip", ip(5)); }),
      make_file(2,
                [&](ColumnarWriter& w) {
                  // 9 goes in before 1 and must come back in that order: the values of a row are
                  // not sorted.
                  w.record_ip_addr(0, "ip", ip(9));
                  w.record_ip_addr(0, "ip", ip(1));
                  w.record_ip_addr(1, "ip", ip(5));
                }),
  };
  const ColumnarReader stacked = merge_stacked(readers);
  auto column = open_only_column(stacked, "ip").into_ip_addr();
  ASSERT_TRUE(column);
  EXPECT_EQ(column->cardinality(), Cardinality::kMultivalued);
  EXPECT_THAT(rows_of(*column, 4), ElementsAre(ElementsAre(ip(5)), IsEmpty(),
                                               ElementsAre(ip(9), ip(1)), ElementsAre(ip(5))));
  // The bounds span both sources: 1 and 9 come from the second, whose range encloses the 5 of the
  // first.
  EXPECT_EQ(column->min_value(), ip(1));
  EXPECT_EQ(column->max_value(), ip(9));

  // An order may leave out rows: row 1 of source 0 is not deleted, yet no entry names it. In
  // source 1 only row 1 is live, so the row with 9 and 1 goes.
  const ColumnarReader shuffled = merge(
      readers, {}, ShuffledMergeOrder({{1, 1}, {0, 0}}, {std::nullopt, alive_bitset(2, {1})}));
  auto live = open_only_column(shuffled, "ip").into_ip_addr();
  ASSERT_TRUE(live);
  // Source 0 has no deleted row and counts with its own cardinality, even
  // though the row it gives has a value.
  EXPECT_EQ(live->cardinality(), Cardinality::kOptional);
  EXPECT_THAT(rows_of(*live, 2), ElementsAre(ElementsAre(ip(5)), ElementsAre(ip(5))));
}

TEST(MergeColumnar, Errors) {
  // One row holding -1 serves all cases: no U64 column can take the value, and an order that
  // counts or names a second row is wrong.
  const std::vector<ColumnarReader> negative = {
      make_file(1, [](ColumnarWriter& w) { w.record_numerical(0, "n", NumericalValue::i64(-1)); })};
  struct Case {
    std::vector<RequiredColumn> required;
    std::optional<MergeRowOrder> order;
    std::string text;
  };
  // The first case conflicts whatever the data, as U64 and I64 share the numeric category. The
  // orders then fail in turn: one counts 2 rows where the source has 1, one names row 1 of a
  // source that ends at row 0, and one has no live-row entry for the only source.
  const Case cases[] = {
      {{{"n", ColumnType::kU64}, {"n", ColumnType::kI64}},
       std::nullopt,
       "Required column conflicts with another required column of the same type category."},
      // A required U64 column meets negative values.
      {{{"n", ColumnType::kU64}}, std::nullopt, ""},
      {{}, MergeRowOrder(StackMergeOrder({2})), "The row order does not match the sources."},
      {{},
       MergeRowOrder(ShuffledMergeOrder({{0, 1}}, {std::nullopt})),
       "The row order names a row the sources do not have."},
      {{},
       MergeRowOrder(ShuffledMergeOrder({{0, 0}}, {})),
       "The row order does not match the sources."},
  };
  for (const Case& c : cases) {
    auto merged = try_merge(negative, c.required,
                            c.order ? *c.order : MergeRowOrder(StackMergeOrder::stack(negative)));
    ASSERT_FALSE(merged) << c.text;
    EXPECT_EQ(merged.error().kind(), IoErrorKind::kInvalidInput);
    EXPECT_EQ(merged.error().text(), c.text);
  }
}

TEST(MergeColumnar, CoerceColumnsRefusesAnotherType) {
  const ColumnarReader source =
      make_file(1, [](ColumnarWriter& w) { w.record_bool(0, "b", true); });
  std::vector<std::optional<DynamicColumn>> columns;
  columns.push_back(open_only_column(source, "b"));
  // An empty slot stands for a source without the column; the coercion to Bool below must accept
  // it.
  columns.emplace_back();
  auto coerced = coerce_columns(ColumnType::kStr, columns);
  ASSERT_FALSE(coerced);
  EXPECT_EQ(coerced.error().kind(), IoErrorKind::kInvalidInput);
  EXPECT_EQ(coerced.error().text(), "Cannot coerce column of type `Bool` to `Str`");
  EXPECT_TRUE(coerce_columns(ColumnType::kBool, columns));
  auto numeric = coerce_columns(ColumnType::kF64, columns);
  ASSERT_FALSE(numeric);
  EXPECT_EQ(numeric.error().text(), "");
}

TEST(MergeColumnar, ColumnBodyBytes) {
  const std::vector<ColumnarReader> readers = {make_file(2, u64_values("v", {{0, 5}, {1, 7}})),
                                               make_file(1, u64_values("v", {{0, 9}}))};
  // Index: Full (00). Values: bitpacked (00), min 5, gcd 2, reduced
  // amplitude 2, 3 rows, then the reduced values at 2 bits each. Index length 1.
  const ColumnarReader stacked = merge_stacked(readers);
  // The values 5, 7, 9 reduce to 0, 1, 2 as (v - 5) / 2. Packed from the lowest bits up, 0 + (1 <<
  // 2) + (2 << 4) makes 0x24. The index is only the first byte, hence the length 1 in the last
  // four bytes.
  EXPECT_EQ(body_of(stacked, "v"),
            (Bytes{0x00, 0x00, 0x85, 0x82, 0x82, 0x83, 0x24, 0x01, 0x00, 0x00, 0x00}));
  const ColumnarReader shuffled = merge(
      readers, {}, ShuffledMergeOrder({{1, 0}, {0, 1}, {0, 0}}, {std::nullopt, std::nullopt}));
  // Values 9, 7, 5: reduced 2, 1, 0.
  EXPECT_EQ(body_of(shuffled, "v"),
            (Bytes{0x00, 0x00, 0x85, 0x82, 0x82, 0x83, 0b00'01'10, 0x01, 0x00, 0x00, 0x00}));
}

TEST(MergeColumnar, StackedMergeMatchesADirectWrite) {
  const auto fill = [](uint32_t first_row, std::vector<std::vector<std::string>> rows) {
    return [=](ColumnarWriter& w) {
      for (uint32_t i = 0; i < rows.size(); ++i) {
        for (const std::string& s : rows[i]) {
          w.record_str(first_row + i, "s", s);
          w.record_numerical(first_row + i, "n",
                             NumericalValue::i64(static_cast<int64_t>(s.size())));
        }
      }
    };
  };
  const std::vector<std::vector<std::string>> first = {{"pear"}, {"fig", "apple"}, {}};
  const std::vector<std::vector<std::string>> second = {{"apple"}, {"kiwi"}};
  const ColumnarReader merged =
      merge_stacked({make_file(3, fill(0, first)), make_file(2, fill(0, second))});
  ColumnarWriter direct;
  fill(0, first)(direct);
  // The second source starts at row 3 because the first has 3 rows, its empty last one included.
  fill(3, second)(direct);
  const ColumnarReader expected = open_reader(serialize_to_bytes(direct, 5));
  // Equal bytes mean that the merge leaves no trace of the separate sources: "apple", which is in
  // both, must be a single dictionary term, and the row index must be the one a single writer
  // makes.
  EXPECT_EQ(body_of(merged, "s"), body_of(expected, "s"));
  EXPECT_EQ(body_of(merged, "n"), body_of(expected, "n"));
}

}  // namespace
}  // namespace skelvan::columnar
