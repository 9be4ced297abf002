/*
 * Writes small and random tables through ColumnarWriter, serializes them to bytes, opens those
 * bytes with a reader and compares what comes back with what was recorded. In the file tests,
 * values are recorded row by row under a column name, the row count is given only at
 * serialization, and the column is then opened and cast to its typed form. Other tests stay on the
 * writer and check its sort order, its memory figures and the calls that stop the process. Two
 * tests work from random input: one for numbers, booleans and dates, the other for the kinds,
 * shapes and row mappings listed in the round_trip namespace.
 */
#include "skelvan/columnar/columnar_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "skelvan/columnar/columnar_test_util.h"
#include "skelvan/common/little_endian.h"

namespace skelvan::columnar {
namespace {

using testing::open_only_column;
using testing::open_reader;
using testing::serialize_to_bytes;

// Kept as uint64_t so that kI64Max + 1 is still representable. The tests use it as a border: a
// column holding kI64Max - 1 is expected back as I64, while kI64Max itself already makes the
// column U64.
constexpr uint64_t kI64Max = 9'223'372'036'854'775'807;

// Gives one inner vector per row, empty for a row without values, so a comparison checks which row
// holds a value as well as the value itself. The caller supplies num_rows, which has to match the
// count used at serialization.
template <class T>
std::vector<std::vector<T>> all_values(const Column<T>& column, uint32_t num_rows) {
  std::vector<std::vector<T>> rows;
  for (uint32_t row = 0; row < num_rows; ++row) rows.push_back(column.values_for_doc(row));
  return rows;
}

// Cardinality depends on the row count passed at serialization as well as on the records. The same
// rows 0, 1, 2 are full in a file of 3 rows but optional in one of 4, because row 3 is empty. In
// the last case row 0 has two values and rows 1 and 3 have none, and multivalued wins over
// optional.
TEST(ColumnarWriterTest, CardinalityInFile) {
  struct Case {
    std::vector<uint32_t> rows;  // one value each, in order
    uint32_t num_rows;
    Cardinality expected;
  };
  const Case cases[] = {
      {{0, 1, 2}, 3, Cardinality::kFull},
      {{0, 1, 2}, 4, Cardinality::kOptional},
      {{5}, 6, Cardinality::kOptional},
      {{0, 0, 2}, 4, Cardinality::kMultivalued},
  };
  for (const Case& c : cases) {
    ColumnarWriter writer;
    uint64_t v = 10;
    for (uint32_t row : c.rows) writer.record_numerical(row, "n", NumericalValue::u64(v++));
    const ColumnarReader reader = open_reader(serialize_to_bytes(writer, c.num_rows));
    EXPECT_EQ(reader.num_rows(), c.num_rows);
    // The values were recorded as u64, but 10 and up fit in an i64, so the column is expected to
    // be written as I64.
    auto column = open_only_column(reader, "n").into_i64();
    // ASSERT rather than EXPECT, because the next line dereferences the column and the test must
    // end here if the cast gave nothing.
    ASSERT_TRUE(column);
    EXPECT_EQ(column->cardinality(), c.expected) << c.rows.size() << " rows of " << c.num_rows;
  }
}

TEST(ColumnarWriterTest, MultivaluedStartOffsets) {
  ColumnarWriter writer;
  writer.record_numerical(1, "n", NumericalValue::i64(10));
  writer.record_numerical(1, "n", NumericalValue::i64(11));
  writer.record_numerical(3, "n", NumericalValue::i64(12));
  // The reader is a temporary that is gone after this statement, so the column has to stay usable
  // without it.
  auto column = open_only_column(open_reader(serialize_to_bytes(writer, 5)), "n").into_i64();
  ASSERT_TRUE(column);
  const MultiValueIndex* index = column->index().multivalued_index();
  ASSERT_NE(index, nullptr);
  std::vector<uint32_t> offsets;
  // There is one more offset than there are rows: row r owns the values from offset r up to, but
  // not including, offset r + 1. Row 1 has offsets 0 and 2, hence 10 and 11; row 3 has 2 and 3,
  // hence 12; an empty row has two equal offsets.
  for (uint32_t i = 0; i <= 5; ++i) offsets.push_back(index->start_index_column()->get_val(i));
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 0, 2, 2, 3, 3}));
  EXPECT_EQ(all_values(*column, 5),
            (std::vector<std::vector<int64_t>>{{}, {10, 11}, {}, {12}, {}}));
}

// The written type follows from all values of a column together: small u64 values become I64, one
// value at the border makes it U64, and an i64 next to an f64 gives F64. A column with a forced
// type keeps that type whatever its values would have led to.
TEST(ColumnarWriterTest, NumericalTypesInFile) {
  ColumnarWriter writer;
  writer.record_numerical(0, "i", NumericalValue::u64(1));
  writer.record_numerical(1, "i", NumericalValue::u64(kI64Max - 1));
  writer.record_numerical(0, "u", NumericalValue::u64(1));
  writer.record_numerical(1, "u", NumericalValue::u64(kI64Max));
  writer.record_numerical(0, "f", NumericalValue::i64(-5));
  writer.record_numerical(1, "f", NumericalValue::f64(0.5));
  writer.record_numerical(0, "forced", NumericalValue::i64(1));
  // The type is forced between two values, so the i64 1 recorded earlier must come back as u64 1,
  // next to 2^63, which no i64 can hold.
  writer.record_column_type("forced", ColumnType::kU64, false);
  writer.record_numerical(1, "forced", NumericalValue::u64(kI64Max + 1));
  const ColumnarReader reader = open_reader(serialize_to_bytes(writer, 2));

  auto i = open_only_column(reader, "i").into_i64();
  ASSERT_TRUE(i);
  EXPECT_EQ(all_values(*i, 2), (std::vector<std::vector<int64_t>>{{1}, {int64_t{kI64Max - 1}}}));
  auto u = open_only_column(reader, "u").into_u64();
  ASSERT_TRUE(u);
  EXPECT_EQ(all_values(*u, 2), (std::vector<std::vector<uint64_t>>{{1}, {kI64Max}}));
  auto f = open_only_column(reader, "f").into_f64();
  ASSERT_TRUE(f);
  EXPECT_EQ(all_values(*f, 2), (std::vector<std::vector<double>>{{-5.0}, {0.5}}));
  auto forced = open_only_column(reader, "forced").into_u64();
  ASSERT_TRUE(forced);
  EXPECT_EQ(all_values(*forced, 2), (std::vector<std::vector<uint64_t>>{{1}, {kI64Max + 1}}));
}

// A number and a date under one name stay two separate columns, each with its own values. The date
// is recorded first but listed second, since columns of one name are ordered by type and not by
// time of recording.
TEST(ColumnarWriterTest, DateAndNumberShareAName) {
  ColumnarWriter writer;
  // Negative and not a whole number of microseconds, so a loss of sign or of nanosecond precision
  // would show.
  writer.record_datetime(0, "when", common::DateTime::from_timestamp_nanos(-1'500));
  writer.record_numerical(0, "when", NumericalValue::i64(3));
  writer.record_bool(1, "flag", true);
  const ColumnarReader reader = open_reader(serialize_to_bytes(writer, 2));
  auto handles = reader.read_columns("when");
  ASSERT_TRUE(handles);
  ASSERT_EQ(handles->size(), 2u);
  EXPECT_EQ((*handles)[0].column_type(), ColumnType::kI64);
  EXPECT_EQ((*handles)[1].column_type(), ColumnType::kDateTime);
  auto date = std::move(*(*handles)[1].open()).into_date();
  ASSERT_TRUE(date);
  EXPECT_EQ(date->first(0), common::DateTime::from_timestamp_nanos(-1'500));
  EXPECT_FALSE(date->first(1));
  auto flag = open_only_column(reader, "flag").into_bool();
  ASSERT_TRUE(flag);
  EXPECT_EQ(all_values(*flag, 2), (std::vector<std::vector<bool>>{{}, {true}}));
}

// Builds the IPv4-mapped IPv6 form: ten zero bytes, two 0xFF bytes, then the four IPv4 octets.
Ipv6Addr ipv4_mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
}

TEST(ColumnarWriterTest, IpAddrColumnsThroughTheCompactSpace) {
  const Ipv6Addr low = ipv4_mapped(10, 0, 0, 1);
  const Ipv6Addr mid = ipv4_mapped(10, 0, 0, 2);
  Ipv6Addr high{};
  high.fill(0xFF);  // far from the others: the gap between them is cut out
  ColumnarWriter writer;
  // The higher address goes first in row 0. The read must give {high, low}, so values within a row
  // keep record order although the codes follow address order.
  writer.record_ip_addr(0, "ip", high);
  writer.record_ip_addr(0, "ip", low);
  writer.record_ip_addr(2, "ip", mid);
  writer.record_ip_addr(1, "one", mid);
  // Declared but never given a value; the column must still be present in the file, optional and
  // with zero values.
  writer.record_column_type("none", ColumnType::kIpAddr, false);
  const ColumnarReader reader = open_reader(serialize_to_bytes(writer, 3));

  auto ip = open_only_column(reader, "ip").into_ip_addr();
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->cardinality(), Cardinality::kMultivalued);
  EXPECT_EQ(all_values(*ip, 3), (std::vector<std::vector<Ipv6Addr>>{{high, low}, {}, {mid}}));
  EXPECT_EQ(ip->min_value(), low);
  EXPECT_EQ(ip->max_value(), high);

  auto one = open_only_column(reader, "one").into_ip_addr();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->cardinality(), Cardinality::kOptional);
  EXPECT_EQ(all_values(*one, 3), (std::vector<std::vector<Ipv6Addr>>{{}, {mid}, {}}));

  auto none = open_only_column(reader, "none").into_ip_addr();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->cardinality(), Cardinality::kOptional);
  EXPECT_EQ(none->values()->num_vals(), 0u);

  // Read leniently, the values are the compact codes, in address order.
  auto handles = reader.read_columns("ip");
  ASSERT_TRUE(handles);
  auto codes = (*handles)[0].open_u64_lenient();
  ASSERT_TRUE(codes && *codes);
  // The three distinct addresses get the codes low = 1, mid = 2 and high = 3, starting at 1. Row 0
  // was recorded as high then low, hence {3, 1}. The huge gap between mid and high takes no codes.
  EXPECT_EQ(all_values(**codes, 3), (std::vector<std::vector<uint64_t>>{{3, 1}, {}, {2}}));
  EXPECT_EQ((*codes)->min_value(), 1u);
  EXPECT_EQ((*codes)->max_value(), 3u);
}

// Pins the exact bytes of a file without columns or rows: a 32-byte directory (4 + 8 + 8 + 8 + 4)
// followed by a 20-byte footer (8 + 4 + 4 + 4), 52 bytes in all. The first footer field repeats
// the directory length, 32. Any change to the layout fails here.
TEST(ColumnarWriterTest, NoColumnsGiveTheEmptyLayout) {
  ColumnarWriter writer;
  const std::vector<uint8_t> expected = {
      // the directory: an empty range table (32 bytes)
      0, 0, 0, 0,              // end-of-blocks marker
      0, 0, 0, 0, 0, 0, 0, 0,  // fst length
      4, 0, 0, 0, 0, 0, 0, 0,  // index offset
      0, 0, 0, 0, 0, 0, 0, 0,  // number of keys
      3, 0, 0, 0,              // table version
      // footer
      32, 0, 0, 0, 0, 0, 0, 0,  // D
      0, 0, 0, 0,               // number of rows
      1, 0, 0, 0,               // format version
      0x02, 0x71, 0x77, 0x42,   // magic
  };
  EXPECT_EQ(serialize_to_bytes(writer, 0), expected);
}

// Records are made in a deliberately mixed order, over types and names, to show that the order in
// the file comes from the sorted keys alone.
TEST(ColumnarWriterTest, ColumnsComeInKeyOrderWhateverTheirMap) {
  ColumnarWriter writer;
  writer.record_datetime(0, "a", common::DateTime::from_timestamp_nanos(1));
  writer.record_str(0, "a.b", "x");
  writer.record_ip_addr(0, "a", Ipv6Addr{});
  writer.record_bool(0, "a", true);
  writer.record_str(0, "a", "y");
  writer.record_bytes(0, "a", std::vector<uint8_t>{1});
  writer.record_numerical(0, "b", NumericalValue::f64(1.0));
  // Above the i64 range, so that this column is written as U64; a small value would have made it
  // I64.
  writer.record_numerical(0, "a", NumericalValue::u64(kI64Max + 1));
  writer.record_numerical(0, "ab", NumericalValue::i64(1));
  const std::vector<uint8_t> file = serialize_to_bytes(writer, 1);
  auto columns = open_reader(file).list_columns();
  ASSERT_TRUE(columns);
  std::vector<std::pair<std::string, ColumnType>> listed;
  for (const auto& [name, handle] : *columns) listed.emplace_back(name, handle.column_type());
  // By name bytes ("a" < "a.b" < "ab" < "b"), then by type code.
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, ColumnType>>{
                        {"a", ColumnType::kU64},
                        {"a", ColumnType::kBytes},
                        {"a", ColumnType::kStr},
                        {"a", ColumnType::kBool},
                        {"a", ColumnType::kIpAddr},
                        {"a", ColumnType::kDateTime},
                        {"a.b", ColumnType::kStr},
                        {"ab", ColumnType::kI64},
                        {"b", ColumnType::kF64},
                    }));
  // The bodies lie back to back from offset 0 in that order, up to the directory.
  uint64_t offset = 0;
  for (const auto& [name, handle] : *columns) {
    const common::FileSlice& body = handle.file_slice();
    EXPECT_GT(body.len(), 0u) << name;
    offset += body.len();
  }
  // The footer is the last 20 bytes and begins with the directory length as a little-endian 64-bit
  // number.
  const uint64_t directory_len = common::load_le<uint64_t>(file.data() + file.size() - 20);
  // What remains after taking off the footer and the directory must equal the sum of the body
  // lengths. A gap, padding or an unlisted body would break the equality.
  EXPECT_EQ(offset, file.size() - 20 - directory_len);
}

// Each case forces a type before, between or without values. The forced type must win, and values
// recorded earlier must be converted to it: the i64 -1 recorded before F64 is forced reads back as
// -1.0.
TEST(ColumnarWriterTest, ForcedTypesInFile) {
  struct Case {
    const char* what;
    std::vector<NumericalValue> before;  // recorded before the column is forced
    ColumnType forced;
    std::vector<NumericalValue> after;
    std::vector<double> expected;  // the values as written, through double
  };
  const Case cases[] = {
      {"I64 1 then U64", {NumericalValue::i64(1)}, ColumnType::kU64, {NumericalValue::u64(2)}, {1, 2}},
      {"I64 -1 then F64", {NumericalValue::i64(-1)}, ColumnType::kF64, {NumericalValue::f64(0.5)}, {-1, 0.5}},
      {"U64 3 then I64", {NumericalValue::u64(3)}, ColumnType::kI64, {NumericalValue::i64(-3)}, {3, -3}},
      {"no values, F64", {}, ColumnType::kF64, {}, {}},
      {"no values, U64", {}, ColumnType::kU64, {}, {}},
  };
  for (const Case& c : cases) {
    ColumnarWriter writer;
    uint32_t row = 0;
    // The same row counter runs on through the second loop, so the values of a case lie in rows 0
    // and 1 and the file of 2 rows has room for them.
    for (const NumericalValue& v : c.before) writer.record_numerical(row++, "n", v);
    writer.record_column_type("n", c.forced, false);
    for (const NumericalValue& v : c.after) writer.record_numerical(row++, "n", v);
    const ColumnarReader reader = open_reader(serialize_to_bytes(writer, 2));
    const DynamicColumn column = open_only_column(reader, "n");
    EXPECT_EQ(column.column_type(), c.forced) << c.what;
    // Bringing each result to f64 lets one list of doubles serve as the expectation for I64, U64
    // and F64 columns. The small numbers used here convert exactly.
    auto as_f64 = column.coerce_numerical(NumericalType::kF64);
    ASSERT_TRUE(as_f64) << c.what;
    auto values = std::move(*as_f64).into_f64();
    ASSERT_TRUE(values) << c.what;
    std::vector<double> written;
    for (uint32_t r = 0; r < 2; ++r) {
      // Rows without a value add nothing, so the two cases without values end with an empty list.
      for (double v : values->values_for_doc(r)) written.push_back(v);
    }
    EXPECT_EQ(written, c.expected) << c.what;
  }
}

// A declared column is written even if no value ever arrives. With 10 rows it is optional, as each
// row lacks a value.
TEST(ColumnarWriterTest, DeclaredColumnsWithoutValues) {
  ColumnarWriter writer;
  writer.record_column_type("s", ColumnType::kStr, false);
  writer.record_column_type("d", ColumnType::kDateTime, false);
  const ColumnarReader reader = open_reader(serialize_to_bytes(writer, 10));
  auto s = open_only_column(reader, "s").into_str();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->num_terms(), 0u);
  EXPECT_EQ(s->bytes_column().ords().cardinality(), Cardinality::kOptional);
  EXPECT_TRUE(s->term_ords(3).empty());
  auto d = open_only_column(reader, "d").into_date();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->cardinality(), Cardinality::kOptional);

  ColumnarWriter no_rows;
  no_rows.record_column_type("s", ColumnType::kStr, false);
  auto empty = open_only_column(open_reader(serialize_to_bytes(no_rows, 0)), "s").into_str();
  ASSERT_TRUE(empty);
  // With zero rows no row lacks a value, so the column counts as full. The expected_cardinality
  // helper further down follows the same rule.
  EXPECT_EQ(empty->bytes_column().ords().cardinality(), Cardinality::kFull);
}

// Terms are numbered by their sorted position in the column's dictionary, not by arrival: in
// "tags" a = 0, b = 1 and c = 2, although "b" came first. Rows hold these ordinals.
TEST(ColumnarWriterTest, StrColumnThroughItsDictionary) {
  ColumnarWriter writer;
  // The true flag asks for sorted values within each row; "plain" gets the same two values without
  // it and serves as the contrast.
  writer.record_column_type("tags", ColumnType::kStr, true);
  writer.record_str(0, "tags", "b");
  writer.record_str(0, "tags", "a");
  writer.record_str(2, "tags", "c");
  writer.record_str(2, "tags", "b");
  writer.record_str(0, "plain", "b");
  writer.record_str(0, "plain", "a");
  // Longer than the 65,535 bytes a term keeps; the value is cut to that length rather than
  // refused, as the last check shows.
  const std::string long_value(70'000, 'x');
  writer.record_str(1, "long", long_value);
  const ColumnarReader reader = open_reader(serialize_to_bytes(writer, 3));

  auto tags = open_only_column(reader, "tags").into_str();
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->term_ords(0), (std::vector<uint64_t>{0, 1}));  // "a", "b": sorted in the row
  EXPECT_TRUE(tags->term_ords(1).empty());
  EXPECT_EQ(tags->term_ords(2), (std::vector<uint64_t>{1, 2}));
  std::string text;
  ASSERT_TRUE(tags->ord_to_str(2, text).value());
  EXPECT_EQ(text, "c");
  // An ordinal past the end is not an error: the result still holds a value, and that value is
  // false.
  EXPECT_FALSE(tags->ord_to_str(3, text).value());  // one past the last term

  auto plain = open_only_column(reader, "plain").into_str();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->term_ords(0), (std::vector<uint64_t>{1, 0}));  // record order kept

  auto long_column = open_only_column(reader, "long").into_str();
  ASSERT_TRUE(long_column);
  ASSERT_TRUE(long_column->ord_to_str(0, text).value());
  EXPECT_EQ(text, std::string(65'535, 'x'));
}

// A bytes column returns its terms unchanged, including a zero byte and 0xFF, which can never
// occur in UTF-8. Reading the same column as strings must fail with an error instead of returning
// broken text.
TEST(ColumnarWriterTest, BytesColumnKeepsInvalidUtf8) {
  ColumnarWriter writer;
  const uint8_t raw[] = {0xFF, 0x00, 0x41};
  writer.record_bytes(0, "raw", raw);
  const ColumnarReader reader = open_reader(serialize_to_bytes(writer, 1));
  auto bytes = open_only_column(reader, "raw").into_bytes();
  ASSERT_TRUE(bytes);
  std::vector<uint8_t> term;
  ASSERT_TRUE(bytes->ord_to_bytes(0, term).value());
  EXPECT_EQ(term, (std::vector<uint8_t>{0xFF, 0x00, 0x41}));
  const StrColumn as_text(*bytes);
  // Filled beforehand so that the final check proves the failed call cleared the output.
  std::string text = "stale";
  auto result = as_text.ord_to_str(0, text);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), IoErrorKind::kInvalidData);
  EXPECT_EQ(result.error().text(), "Not valid utf-8");
  EXPECT_TRUE(text.empty());
}

// sort_order returns the recorded row numbers in their new order. Here row 0 has 3, row 1 has
// nothing and row 2 counts as 1, so ascending gives {1, 2, 0} and descending {0, 2, 1}: a row
// without a value sorts below every value.
TEST(ColumnarWriterTest, SortOrder) {
  ColumnarWriter writer;
  writer.record_numerical(0, "n", NumericalValue::i64(3));
  writer.record_numerical(2, "n", NumericalValue::i64(1));
  writer.record_numerical(2, "n", NumericalValue::i64(-100));  // only a row's first value counts
  EXPECT_EQ(writer.sort_order("n", 3, false), (std::vector<uint32_t>{1, 2, 0}));
  EXPECT_EQ(writer.sort_order("n", 3, true), (std::vector<uint32_t>{0, 2, 1}));
  // Rows 3 and 4 have no records and exist only through the row count. They tie with row 1, and
  // ties stay in row order: 1, 3, 4.
  EXPECT_EQ(writer.sort_order("n", 5, false), (std::vector<uint32_t>{1, 3, 4, 2, 0}));
  // An unknown column gives an empty order, not the identity, so a caller has to check the size
  // before using it as a permutation.
  EXPECT_TRUE(writer.sort_order("missing", 3, false).empty());

  ColumnarWriter signs;
  signs.record_numerical(0, "f", NumericalValue::f64(0.0));
  signs.record_numerical(1, "f", NumericalValue::f64(-0.0));
  signs.record_datetime(0, "d", common::DateTime::from_timestamp_nanos(5));
  // The two zeros compare equal with ==, which would leave them in row order as {0, 1}. The
  // expected {1, 0} needs an ordering that puts -0.0 before 0.0.
  EXPECT_EQ(signs.sort_order("f", 2, false), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(signs.sort_order("d", 2, true), (std::vector<uint32_t>{0, 1}));
}

TEST(ColumnarWriterTest, RowMapping) {
  ColumnarWriter writer;
  for (uint32_t row = 0; row < 3; ++row) {
    writer.record_numerical(row, "n", NumericalValue::u64(100 + row));
  }
  writer.record_str(1, "s", "one");
  writer.record_str(1, "s", "uno");
  // Indexed by recorded row, giving the new row: row 0 moves to 2, row 1 to 0 and row 2 to 1. New
  // row 0 therefore holds 101, the value of recorded row 1. This is the inverse of what sort_order
  // returns.
  const std::vector<uint32_t> mapping = {2, 0, 1};
  const ColumnarReader reader = open_reader(serialize_to_bytes(writer, 3, mapping));
  auto n = open_only_column(reader, "n").into_i64();
  ASSERT_TRUE(n);
  EXPECT_EQ(all_values(*n, 3), (std::vector<std::vector<int64_t>>{{101}, {102}, {100}}));
  auto s = open_only_column(reader, "s").into_str();
  ASSERT_TRUE(s);
  // Both values of recorded row 1 move together to new row 0 and keep their order.
  EXPECT_EQ(s->term_ords(0), (std::vector<uint64_t>{0, 1}));
  EXPECT_TRUE(s->term_ords(1).empty());
}

// mem_usage counts whole pages as soon as they are reserved. An empty writer therefore already
// reports seven pages plus 6 * 4 * 8 = 192 bytes of slots.
TEST(ColumnarWriterTest, MemUsageCountsPagesAndSlots) {
  ColumnarWriter writer;
  const size_t empty = writer.mem_usage();
  // The shared arena and the six maps' arenas hold one page each; each map
  // starts with 4 slots.
  EXPECT_EQ(empty, 7 * stacker::kPageSize + 6 * 4 * 8);
  writer.record_str(0, "s", "x");
  // The column's entry, its term and the record fit into pages that were already counted, so only
  // the 32 bytes of the new table are added.
  EXPECT_EQ(writer.mem_usage(), empty + 4 * 8);  // the new column's dictionary table
}

// bytes_held grows with what is written and mem_usage with what is reserved, so the first must
// stay below the second. The bounds are loose on purpose: they fix the order of magnitude, not the
// exact record encoding.
TEST(ColumnarWriterTest, BytesHeldCountsRecordsWrittenNotPagesReserved) {
  ColumnarWriter writer;
  // Nothing written yet: only the six maps' slots, none of the seven pages.
  const size_t empty = writer.bytes_held();
  EXPECT_EQ(empty, 6 * 4 * 8);
  writer.record_str(0, "s", "x");
  const size_t one_value = writer.bytes_held();
  // The dictionary's table, the column's entry, the term and one record.
  EXPECT_GT(one_value, empty + 4 * 8);
  EXPECT_LT(one_value, empty + 4 * 8 + 1'024);
  // Every record takes at least a byte, and a small i64 record no more than
  // a header and the value.
  for (uint32_t row = 0; row < 10'000; ++row) {
    writer.record_numerical(row, "n", NumericalValue::i64(row));
  }
  const size_t grown = writer.bytes_held() - one_value;
  EXPECT_GE(grown, 10'000u);
  // At most 17 bytes for each record, plus 1,024 bytes for creating column "n", which also falls
  // into this measured span.
  EXPECT_LE(grown, 10'000u * 17 + 1'024);
  EXPECT_LT(writer.bytes_held(), writer.mem_usage());
}

// EXPECT_DEATH runs its statement in a child process, so neither call changes the writer of this
// process and the second check starts from an empty writer too.
TEST(ColumnarWriterDeathTest, BrokenContractsStop) {
  ColumnarWriter writer;
  // The length 3 is given explicitly because a string built from the bare literal would end at the
  // zero byte and be just "a".
  EXPECT_DEATH(writer.record_numerical(0, std::string("a\0b", 3), NumericalValue::i64(1)),
               "key may not contain the 0 byte");
  EXPECT_DEATH(writer.record_column_type("a", ColumnType::kI64, true),
               "sort_values_within_row is only allowed for Bytes and Str columns");
}

// A zero byte in a string column's name is expected to come back as the character '0'. "a\0" thus
// turns into "a0" and shares one listed column with the real "a0", so four records give three
// names. "a\x01" comes first because byte 0x01 is below '0'.
TEST(ColumnarWriterTest, NamesWithByteZeroNeverBreakTheDirectory) {
  ColumnarWriter writer;
  writer.record_str(0, std::string("a\0", 2), "first");
  writer.record_str(0, "a0", "second");
  writer.record_str(0, std::string("a\0b", 3), "third");
  writer.record_str(0, "a\x01", "fourth");
  const ColumnarReader reader = open_reader(serialize_to_bytes(writer, 1));
  auto columns = reader.list_columns();
  ASSERT_TRUE(columns);
  std::vector<std::string> names;
  for (const auto& [name, handle] : *columns) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a\x01", "a0", "a0b"}));
}

// Random documents of numeric, boolean and date columns come back as written.
TEST(ColumnarWriterTest, RandomRoundTrip) {
  // The fixed seed makes each run produce the same documents, so a failure can be repeated.
  std::mt19937_64 rng(20261213);
  for (int round = 0; round < 20; ++round) {
    const auto num_rows = static_cast<uint32_t>(rng() % 300);
    ColumnarWriter writer;
    // The maps and vectors from here on mirror the writer: each recorded value is also pushed
    // under its row, and these copies are the expectation after reading.
    std::map<std::string, std::vector<std::vector<int64_t>>> ints;
    std::map<std::string, std::vector<std::vector<double>>> floats;
    std::vector<std::vector<bool>> flags(num_rows);
    std::vector<std::vector<int64_t>> dates(num_rows);
    const char* int_names[] = {"i.full", "i.sparse", "i.multi"};
    for (const char* name : int_names) ints[name].resize(num_rows);
    floats["f"].resize(num_rows);
    for (uint32_t row = 0; row < num_rows; ++row) {
      // Gives values from -1000 to 999.
      const auto value = [&] { return static_cast<int64_t>(rng() % 2000) - 1000; };
      const int64_t full = value();
      writer.record_numerical(row, "i.full", NumericalValue::i64(full));
      ints["i.full"][row].push_back(full);
      if (rng() % 3 == 0) {
        const int64_t v = value();
        writer.record_numerical(row, "i.sparse", NumericalValue::i64(v));
        ints["i.sparse"][row].push_back(v);
      }
      for (uint64_t k = rng() % 4; k > 0; --k) {
        const int64_t v = value();
        writer.record_numerical(row, "i.multi", NumericalValue::i64(v));
        ints["i.multi"][row].push_back(v);
      }
      if (rng() % 2 == 0) {
        const int64_t v = value();
        // Each filled row gets a u64 followed by an f64, so the column mixes number types and must
        // be written as F64. For v = -3 the row holds 997 and -0.75; quarters and small integers
        // are exact in a double, so plain equality is enough.
        writer.record_numerical(row, "f", NumericalValue::u64(static_cast<uint64_t>(v + 1000)));
        floats["f"][row].push_back(static_cast<double>(v + 1000));
        writer.record_numerical(row, "f", NumericalValue::f64(v / 4.0));
        floats["f"][row].push_back(v / 4.0);
      }
      if (rng() % 2 == 0) {
        const bool b = rng() % 2 == 0;
        writer.record_bool(row, "b", b);
        flags[row].push_back(b);
      }
      // The shift leaves a number below 2^62 and the subtraction centres it on zero, giving
      // nanoseconds from -2^61 up to 2^61 - 1.
      const int64_t nanos = static_cast<int64_t>(rng() >> 2) - (int64_t{1} << 61);
      writer.record_datetime(row, "d", common::DateTime::from_timestamp_nanos(nanos));
      dates[row].push_back(nanos);
    }
    const ColumnarReader reader = open_reader(serialize_to_bytes(writer, num_rows));
    for (const auto& [name, expected] : ints) {
      auto column = open_only_column(reader, name).into_i64();
      ASSERT_TRUE(column) << name;
      EXPECT_EQ(all_values(*column, num_rows), expected) << name;
    }
    auto f = open_only_column(reader, "f").into_f64();
    ASSERT_TRUE(f);
    EXPECT_EQ(all_values(*f, num_rows), floats["f"]);
    // A column that was neither declared nor given a value is not in the file, so "b" is opened
    // only if some row recorded one.
    if (std::any_of(flags.begin(), flags.end(), [](const auto& v) { return !v.empty(); })) {
      auto b = open_only_column(reader, "b").into_bool();
      ASSERT_TRUE(b);
      EXPECT_EQ(all_values(*b, num_rows), flags);
    }
    if (num_rows > 0) {
      auto d = open_only_column(reader, "d").into_date();
      ASSERT_TRUE(d);
      for (uint32_t row = 0; row < num_rows; ++row) {
        EXPECT_EQ(d->first(row)->into_timestamp_nanos(), dates[row][0]);
      }
    }
  }
}

// A write-then-read round trip over random documents of every column type in
// every cardinality, without a row mapping, with a random one and with the
// order of a sorted column. Every value is compared through a text form that
// keeps its exact bits.
namespace round_trip {

// type_of uses the numeric value as an index into its table, so the order here and there must
// match. A new kind also needs a case in record_random and an entry in every_column.
enum class Kind { kI64, kU64, kF64, kBool, kDate, kStr, kBytes, kIp };
// The number of values a row gets in check_round_trip: exactly one, one with a chance of one in
// three, or zero to three.
enum class Shape { kFull, kOptional, kMulti };

// Describes one column under test. The name is both the writer's key and the key of the input map,
// so it must be unique: the check expects exactly one handle for each name that was written.
struct ColumnModel {
  std::string name;
  Kind kind;
  Shape shape;
  bool sorted_within_row = false;  // a Str column declared with sort_values_within_row
};

// The leading letter keeps the types apart, so an I64 1 ("i1") read back as a U64 1 ("u1") counts
// as a mismatch. The overload is chosen by the value's static type.
std::string text_of(int64_t v) { return "i" + std::to_string(v); }
std::string text_of(uint64_t v) { return "u" + std::to_string(v); }
// Prints the bit pattern instead of the number, so 0.0 and -0.0 differ and no digits are lost to
// decimal rounding.
std::string text_of(double v) { return "f" + std::to_string(std::bit_cast<uint64_t>(v)); }
std::string text_of(bool v) { return v ? "b1" : "b0"; }
std::string text_of(common::DateTime v) { return "d" + std::to_string(v.into_timestamp_nanos()); }
// Uses the 16 raw address bytes, which may include zeros; the iterator constructor keeps them all.
std::string text_of(const Ipv6Addr& v) { return "p" + std::string(v.begin(), v.end()); }
std::string str_text(std::string_view v) { return "s" + std::string(v); }
std::string bytes_text(std::span<const uint8_t> v) { return "y" + std::string(v.begin(), v.end()); }

using Rows = std::vector<std::vector<std::string>>;

// Records one random value of `column` for `row` and gives its text.
std::string record_random(ColumnarWriter& writer, const ColumnModel& column, uint32_t row,
                          std::mt19937_64& rng) {
  const std::string& name = column.name;
  switch (column.kind) {
    case Kind::kI64: {
      // One value in four spans the whole 64-bit range; the others lie between -1000 and 1000, so
      // repeated small values occur as well.
      const int64_t v = rng() % 4 == 0 ? static_cast<int64_t>(rng())
                                       : static_cast<int64_t>(rng() % 2001) - 1000;
      writer.record_numerical(row, name, NumericalValue::i64(v));
      return text_of(v);
    }
    case Kind::kU64: {
      // Half of the values have the top bit set and so lie outside the i64 range; the rest are
      // below 1000.
      const uint64_t v = rng() % 2 == 0 ? rng() | (uint64_t{1} << 63) : rng() % 1000;
      writer.record_numerical(row, name, NumericalValue::u64(v));
      return text_of(v);
    }
    case Kind::kF64: {
      // Either any bit pattern, which includes infinities and subnormals, or an eighth between
      // -12.5 and 12.375, which a double holds exactly.
      double v = rng() % 2 == 0 ? std::bit_cast<double>(rng())
                                : static_cast<double>(static_cast<int64_t>(rng() % 200) - 100) / 8;
      // Random bits can form a NaN. It is replaced before recording, by -0.0, a value whose sign
      // survives only if the exact bits are kept.
      if (std::isnan(v)) v = -0.0;
      writer.record_numerical(row, name, NumericalValue::f64(v));
      return text_of(v);
    }
    case Kind::kBool: {
      const bool v = rng() % 2 == 0;
      writer.record_bool(row, name, v);
      return text_of(v);
    }
    case Kind::kDate: {
      const auto v = common::DateTime::from_timestamp_nanos(static_cast<int64_t>(rng()));
      writer.record_datetime(row, name, v);
      return text_of(v);
    }
    case Kind::kStr: {
      // Each piece is valid UTF-8, one of them two bytes long, so any joined string can be read
      // back through ord_to_str, which rejects invalid text.
      static constexpr std::string_view kPieces[] = {"a", "b", "\xC3\xA9", "zz", " "};
      std::string v;
      // Zero to three pieces. The empty string can come up, and it is a value of its own, not a
      // missing one.
      for (uint64_t n = rng() % 4; n > 0; --n) v += kPieces[rng() % std::size(kPieces)];
      writer.record_str(row, name, v);
      return str_text(v);
    }
    case Kind::kBytes: {
      std::vector<uint8_t> v;
      // Yields only the bytes 0x00, 0x7F and 0xFE, so terms repeat often and contain both zero
      // bytes and bytes that are not UTF-8.
      for (uint64_t n = rng() % 4; n > 0; --n) v.push_back(static_cast<uint8_t>(rng() % 3 * 0x7F));
      writer.record_bytes(row, name, v);
      return bytes_text(v);
    }
    case Kind::kIp: {
      Ipv6Addr v{};
      if (rng() % 3 == 0) {
        for (uint8_t& octet : v) octet = static_cast<uint8_t>(rng());
      } else {  // clustered IPv4-mapped addresses
        v[10] = v[11] = 0xFF;
        v[12] = 10;
        v[15] = static_cast<uint8_t>(rng() % 40);
      }
      writer.record_ip_addr(row, name, v);
      return text_of(v);
    }
  }
  return {};
}

// The rows of a column read back, as texts.
Rows read_rows(const DynamicColumn& column, uint32_t num_rows) {
  Rows rows(num_rows);
  // The column's variant decides how a row is read: string and bytes columns give ordinals that
  // must be looked up in the dictionary, while the others give their values directly. The branches
  // use if constexpr because each calls methods the other types need not have.
  std::visit(
      [&](const auto& typed) {
        using C = std::decay_t<decltype(typed)>;
        for (uint32_t row = 0; row < num_rows; ++row) {
          if constexpr (std::is_same_v<C, StrColumn>) {
            for (uint64_t ord : typed.term_ords(row)) {
              std::string text;
              EXPECT_TRUE(typed.ord_to_str(ord, text).value());
              rows[row].push_back(str_text(text));
            }
          } else if constexpr (std::is_same_v<C, BytesColumn>) {
            for (uint64_t ord : typed.term_ords(row)) {
              std::vector<uint8_t> bytes;
              EXPECT_TRUE(typed.ord_to_bytes(ord, bytes).value());
              rows[row].push_back(bytes_text(bytes));
            }
          } else {
            for (const auto& v : typed.values_for_doc(row)) rows[row].push_back(text_of(v));
          }
        }
      },
      column.variant());
  return rows;
}

// Full when every row has exactly one value, Multivalued when one has more.
Cardinality expected_cardinality(const Rows& rows) {
  // Zero rows leave this true and give full. An empty row alone does not end the loop, since a
  // later row with two values still makes the column multivalued.
  bool all_one = true;
  for (const auto& values : rows) {
    if (values.size() > 1) return Cardinality::kMultivalued;
    all_one = all_one && values.size() == 1;
  }
  return all_one ? Cardinality::kFull : Cardinality::kOptional;
}

ColumnType type_of(Kind kind) {
  // The entries stand in the order of the Kind enumerators; kDate, at position 4, gives kDateTime.
  static constexpr ColumnType kTypes[] = {ColumnType::kI64,      ColumnType::kU64,
                                          ColumnType::kF64,      ColumnType::kBool,
                                          ColumnType::kDateTime, ColumnType::kStr,
                                          ColumnType::kBytes,    ColumnType::kIpAddr};
  return kTypes[static_cast<int>(kind)];
}

// Combines the 8 kinds with the 3 shapes, plus one sorted string column, for 25 columns. Names
// have the form "kind.shape", and check_round_trip relies on "f64.optional" existing as its sort
// column.
std::vector<ColumnModel> every_column() {
  static constexpr std::pair<Kind, const char*> kKinds[] = {
      {Kind::kI64, "i64"},   {Kind::kU64, "u64"}, {Kind::kF64, "f64"},     {Kind::kBool, "bool"},
      {Kind::kDate, "date"}, {Kind::kStr, "str"}, {Kind::kBytes, "bytes"}, {Kind::kIp, "ip"}};
  static constexpr std::pair<Shape, const char*> kShapes[] = {
      {Shape::kFull, "full"}, {Shape::kOptional, "optional"}, {Shape::kMulti, "multi"}};
  std::vector<ColumnModel> columns;
  for (const auto& [kind, kind_name] : kKinds) {
    for (const auto& [shape, shape_name] : kShapes) {
      columns.push_back({std::string(kind_name) + "." + shape_name, kind, shape});
    }
  }
  columns.push_back({"str.sorted", Kind::kStr, Shape::kMulti, true});
  return columns;
}

enum class Mapping { kNone, kShuffled, kSortedByColumn };

// Records a random document twice, in the writer and as texts in `input`, then serializes it under
// the chosen mapping and compares column by column. It returns void because the ASSERT macros
// leave the function with a plain return.
void check_round_trip(uint64_t seed, Mapping mapping_kind) {
  std::mt19937_64 rng(seed);
  const auto num_rows = static_cast<uint32_t>(rng() % 400);
  const std::vector<ColumnModel> columns = every_column();
  ColumnarWriter writer;
  for (const ColumnModel& column : columns) {
    // The U64 columns are declared as such, as fast fields are: a column of
    // only small values would otherwise be written as I64.
    if (column.kind == Kind::kU64) writer.record_column_type(column.name, ColumnType::kU64, false);
    // The sort flag is set before any value of the column is recorded.
    if (column.sorted_within_row) writer.record_column_type(column.name, ColumnType::kStr, true);
  }
  std::map<std::string, Rows> input;
  for (const ColumnModel& column : columns) input[column.name].resize(num_rows);
  for (uint32_t row = 0; row < num_rows; ++row) {
    for (const ColumnModel& column : columns) {
      const uint64_t count = column.shape == Shape::kFull       ? 1
                             : column.shape == Shape::kOptional ? (rng() % 3 == 0 ? 1 : 0)
                                                                : rng() % 4;
      for (uint64_t k = 0; k < count; ++k) {
        input[column.name][row].push_back(record_random(writer, column, row, rng));
      }
    }
  }

  std::vector<uint32_t> new_row_of(num_rows);  // indexed by the recorded row
  // The identity stays in place for kNone, so the expectation below can go through new_row_of in
  // all three modes.
  std::iota(new_row_of.begin(), new_row_of.end(), 0u);
  if (mapping_kind == Mapping::kShuffled) std::shuffle(new_row_of.begin(), new_row_of.end(), rng);
  if (mapping_kind == Mapping::kSortedByColumn) {
    const std::vector<uint32_t> order = writer.sort_order("f64.optional", num_rows, seed % 2 == 1);
    // Without this check, an order of another length would leave some rows unmapped.
    ASSERT_EQ(order.size(), num_rows);
    // Inverts the order: sort_order lists the recorded row at each new position, while the writer
    // wants the new position of each recorded row. An order of {1, 2, 0} becomes the mapping {2,
    // 0, 1}.
    for (uint32_t position = 0; position < num_rows; ++position) new_row_of[order[position]] = position;
  }
  std::optional<std::span<const uint32_t>> row_mapping;
  // For kNone no mapping at all is passed, instead of the identity, so that serialization without
  // one is covered. The span only views new_row_of, which must stay alive and unchanged until
  // serialization is done.
  if (mapping_kind != Mapping::kNone) row_mapping = new_row_of;
  const ColumnarReader reader = open_reader(serialize_to_bytes(writer, num_rows, row_mapping));
  ASSERT_EQ(reader.num_rows(), num_rows);

  for (const ColumnModel& column : columns) {
    SCOPED_TRACE(column.name);
    Rows expected(num_rows);
    bool any_value = false;
    for (uint32_t row = 0; row < num_rows; ++row) {
      // Moves the recorded texts to the row where the mapping puts them; the values inside a row
      // keep their order.
      expected[new_row_of[row]] = input[column.name][row];
      any_value = any_value || !input[column.name][row].empty();
    }
    if (column.sorted_within_row) {
      // All texts of the column share one prefix letter and std::string compares bytes as
      // unsigned, so sorting the texts gives the byte order of the terms, which is also the order
      // of their ordinals.
      for (auto& values : expected) std::sort(values.begin(), values.end());
    }
    auto handles = reader.read_columns(column.name);
    ASSERT_TRUE(handles);
    // Matches the two record_column_type calls above. These columns must be in the file even
    // without a value, while an undeclared one without values must be absent.
    const bool declared = column.kind == Kind::kU64 || column.sorted_within_row;
    if (!any_value && !declared) {
      EXPECT_TRUE(handles->empty());
      continue;
    }
    ASSERT_EQ(handles->size(), 1u);
    EXPECT_EQ((*handles)[0].column_type(), type_of(column.kind));
    auto opened = (*handles)[0].open();
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(read_rows(*opened, num_rows), expected);

    // The lenient view shares the column index: the same value counts.
    auto lenient = (*handles)[0].open_u64_lenient();
    ASSERT_TRUE(lenient && *lenient);
    EXPECT_EQ((*lenient)->cardinality(), expected_cardinality(expected));
    for (uint32_t row = 0; row < num_rows; ++row) {
      // Only the counts are compared, since the lenient view gives u64 codes that do not match the
      // texts in `expected`.
      ASSERT_EQ((*lenient)->values_for_doc(row).size(), expected[row].size()) << "row " << row;
    }
  }
}

}  // namespace round_trip

TEST(ColumnarWriterTest, EveryColumnTypeRoundTrips) {
  using round_trip::Mapping;
  // Three seeds with three mappings give nine runs. The generator is used for shuffling only after
  // recording, so one seed produces the same document under each mapping, and a failure in just
  // one mode points at the mapping.
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    for (Mapping mapping : {Mapping::kNone, Mapping::kShuffled, Mapping::kSortedByColumn}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", mapping " << static_cast<int>(mapping));
      // The products are odd, even and odd, and check_round_trip takes the sort direction from
      // that parity, so both directions are run.
      round_trip::check_round_trip(seed * 7919, mapping);
    }
  }
}

}  // namespace
}  // namespace skelvan::columnar
