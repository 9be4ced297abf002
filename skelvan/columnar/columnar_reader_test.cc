/*
 * Tests the columnar reader along two paths. Files written by ColumnarWriter show that columns
 * come back with the right names, types, values and order, also through numeric coercion and the
 * lenient u64 view. Files assembled byte by byte hold footers, keys, ranges and bodies that the
 * writer is not asked to produce, and check which error each one gives and at which step: opening
 * the file, looking up a name or opening a column. The last test overwrites random bytes of a
 * written file and reads whatever still opens.
 */
#include "skelvan/columnar/columnar_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "skelvan/columnar/columnar_serializer.h"
#include "skelvan/columnar/columnar_test_util.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/sstable/writer.h"

namespace skelvan::columnar {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::open_only_column;
using testing::open_reader;
using testing::serialize_to_bytes;

// 2^63 - 1, the largest value an int64_t holds; adding 1 gives the first value that only fits a
// uint64_t.
constexpr uint64_t kI64Max = 9'223'372'036'854'775'807;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Takes the type code as a plain byte rather than a ColumnType, so that a test can also build a
// key with a code no type has. Name "a" with code 4 gives 61 00 04.
Bytes key_of(std::string_view name, uint8_t code) {
  Bytes key = bytes_of(name);
  key.push_back(0x00);
  key.push_back(code);
  return key;
}

// One directory entry of a hand-built file: its key and the body it points
// to; `range` overrides the body's real place.
struct Entry {
  Bytes key;
  Bytes body;
  // When set, only the directory entry changes; the body is still appended to the file as usual.
  std::optional<sstable::ByteRange> range = std::nullopt;
};

// A columnar file laid out by hand: the bodies back to back, the directory
// over them and the footer with `version_and_magic`.
Bytes hand_built_file(const std::vector<Entry>& entries, uint32_t num_rows,
                      std::span<const uint8_t> version_and_magic = kFormatFooter) {
  // Entries go into the directory in the order given, so callers must list them by ascending key.
  Bytes file;
  sstable::Writer<sstable::RangeSSTable, common::VecWriter> directory{common::VecWriter()};
  for (const Entry& entry : entries) {
    // Computed before the body is appended, while file.size() is still the offset where it starts.
    // Bodies of 3 and 5 bytes get the ranges [0, 3) and [3, 8).
    const sstable::ByteRange range =
        entry.range.value_or(sstable::ByteRange{file.size(), file.size() + entry.body.size()});
    file.insert(file.end(), entry.body.begin(), entry.body.end());
    EXPECT_TRUE(directory.insert(std::span<const uint8_t>(entry.key), range));
  }
  auto directory_bytes = std::move(directory).finish();
  EXPECT_TRUE(directory_bytes);
  const Bytes& d = directory_bytes->bytes();
  file.insert(file.end(), d.begin(), d.end());
  // The first 12 bytes of the footer: the directory length in 8, then the row count in 4. The 8
  // bytes of version and magic follow.
  uint8_t numbers[12];
  common::store_le(uint64_t{d.size()}, numbers);
  common::store_le(num_rows, numbers + 8);
  file.insert(file.end(), numbers, numbers + 12);
  file.insert(file.end(), version_and_magic.begin(), version_and_magic.end());
  return file;
}

IoError open_error(Bytes file) {
  auto reader = ColumnarReader::open(common::FileSlice::from(std::move(file)));
  EXPECT_FALSE(reader);
  // If the file opens after all, there is no error to take from the reader. Returning another one
  // lets the caller's comparisons fail normally.
  return reader ? IoError::other("opened") : reader.error();
}

TEST(ColumnarReaderTest, OpensWhatTheWriterWrote) {
  ColumnarWriter writer;
  writer.record_numerical(0, "n", NumericalValue::u64(7));
  // The row count is the 3 passed here, not the number of values: only row 0 has one.
  const ColumnarReader reader = open_reader(serialize_to_bytes(writer, 3));
  EXPECT_EQ(reader.num_rows(), 3u);
  auto handles = reader.read_columns("n");
  ASSERT_TRUE(handles);
  ASSERT_EQ(handles->size(), 1u);
  // The value was recorded as u64, but 7 fits an int64_t and the column's type is settled by its
  // values.
  EXPECT_EQ((*handles)[0].column_type(), ColumnType::kI64);
  // A name that is not in the file is an empty result, not an error.
  auto missing = reader.read_columns("m");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

TEST(ColumnarReaderTest, FootersOtherThanVersionOneAndTheMagicAreRefused) {
  // Opening the unchanged file first shows that each refusal below comes from the one thing
  // altered in that case.
  const Bytes good = hand_built_file({}, 0);
  ASSERT_TRUE(ColumnarReader::open(common::FileSlice::from(good)));
  struct Case {
    const char* what;
    Bytes file;
  };
  const uint8_t version_2[] = {0x02, 0x00, 0x00, 0x00, 0x02, 0x71, 0x77, 0x42};
  const uint8_t other_magic[] = {0x01, 0x00, 0x00, 0x00, 0x02, 0x71, 0x77, 0x43};
  Bytes directory_too_long = good;
  // The footer begins 20 bytes before the end with the little-endian directory length, so this is
  // its lowest byte.
  directory_too_long[directory_too_long.size() - 20] = 0xFF;  // D beyond the file
  const Case cases[] = {
      {"version 2", hand_built_file({}, 0, version_2)},
      {"another magic", hand_built_file({}, 0, other_magic)},
      {"directory longer than the file", directory_too_long},
      {"shorter than a footer", Bytes(good.end() - 19, good.end())},
      {"empty", Bytes{}},
  };
  for (const Case& c : cases) {
    const IoError error = open_error(c.file);
    EXPECT_EQ(error.kind(), IoErrorKind::kInvalidData) << c.what;
    EXPECT_EQ(error.text(), "Invalid data") << c.what;
  }
}

TEST(ColumnarReaderTest, DamagedDirectoryIsAnError) {
  Bytes file = hand_built_file({{key_of("a", 1), {1, 2, 3}}}, 1);
  // Reads only the lowest byte of the directory length, which is the whole value as long as the
  // directory stays under 256 bytes.
  const size_t directory_len = file[file.size() - 20];
  const size_t trailer_start = file.size() - 20 - 4;  // the table's version word
  ASSERT_GT(directory_len, 4u);
  // The directory ends where the 20-byte footer begins, so its last 4 bytes start 24 from the end
  // of the file. The footer itself stays valid, which means the refusal has to come from opening
  // the directory.
  file[trailer_start] = 0x7F;
  EXPECT_FALSE(ColumnarReader::open(common::FileSlice::from(std::move(file))));
}

TEST(ColumnarReaderTest, BadKeysAreRefusedByName) {
  // Listed in key order: the empty key, 61 00 04, 61 00 08, 62 00 00. The bodies are all empty, so
  // the column data has length 0 and the range up to 1,000 ends outside it.
  const Bytes file = hand_built_file(
      {
          {Bytes{}, {}},                  // no name at all
          {key_of("a", 4), {}},           // Str
          {key_of("a", 8), {}},           // no such type
          {key_of("b", 0), {}, sstable::ByteRange{0, 1'000}},  // past the column data
      },
      1);
  const ColumnarReader reader = open_reader(file);

  // The entry with code 4 is accepted first, yet the call returns only the error of the second:
  // one bad entry discards the handles already collected.
  auto a = reader.read_columns("a");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind(), IoErrorKind::kInvalidData);
  EXPECT_EQ(a.error().text(), "Unknown column code `8`");

  // Code 0 is a known type, so this entry passes the code check and fails on its range.
  auto b = reader.read_columns("b");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text(), "Invalid data");

  // The empty key lies below every name's range: only a whole walk meets it.
  auto empty_name = reader.read_columns("");
  ASSERT_TRUE(empty_name);
  EXPECT_TRUE(empty_name->empty());
  // The empty key is the first one met, so its error is reported before the walk gets to code 8 or
  // the bad range.
  auto all = reader.list_columns();
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().kind(), IoErrorKind::kInvalidData);
  EXPECT_EQ(all.error().text(), "Empty column name.");
}

TEST(ColumnarReaderTest, ColumnsOfOneNameOnly) {
  ColumnarWriter writer;
  writer.record_str(0, "a", "text");
  // Two types under one name make two columns, each with its own key.
  writer.record_numerical(0, "a", NumericalValue::i64(-3));
  writer.record_numerical(0, "ab", NumericalValue::i64(1));
  writer.record_bool(0, "a.b", true);
  writer.record_numerical(0, "", NumericalValue::i64(2));
  const ColumnarReader reader = open_reader(serialize_to_bytes(writer, 1));

  auto a = reader.read_columns("a");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->size(), 2u);  // "ab" and "a.b" are other names
  EXPECT_EQ((*a)[0].column_type(), ColumnType::kI64);
  EXPECT_EQ((*a)[1].column_type(), ColumnType::kStr);
  auto ab = reader.read_columns("ab");
  ASSERT_TRUE(ab);
  ASSERT_EQ(ab->size(), 1u);
  EXPECT_EQ((*ab)[0].column_type(), ColumnType::kI64);
  // An empty name is a usable one: its key is 00 followed by the type code, which differs from the
  // empty key refused in the test above.
  auto unnamed = reader.read_columns("");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->size(), 1u);

  auto all = reader.list_columns();
  ASSERT_TRUE(all);
  std::vector<std::pair<std::string, ColumnType>> listed;
  for (const auto& [name, handle] : *all) listed.emplace_back(name, handle.column_type());
  // Key order follows the bytes after the name: 00 ends "a", the dot in "a.b" is 2E and the b in
  // "ab" is 62. Hence both "a" columns come before "a.b", and "a.b" before "ab".
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, ColumnType>>{{"", ColumnType::kI64},
                                                                    {"a", ColumnType::kI64},
                                                                    {"a", ColumnType::kStr},
                                                                    {"a.b", ColumnType::kBool},
                                                                    {"ab", ColumnType::kI64}}));
}

TEST(ColumnarReaderTest, BodiesTooShortForTheirLengthsAreInvalidData) {
  // The last four bytes are the index length, 9 in little-endian, and only the single byte 01
  // stands before them.
  const Bytes index_beyond = {0x01, 0x09, 0x00, 0x00, 0x00};  // an index of 9 bytes in 1
  // For a column with a dictionary the last four bytes are the dictionary length, here 255, with
  // only 4 bytes before them.
  const Bytes dictionary_beyond = {0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00};
  const std::vector<Entry> entries = {
      {key_of("short", 1), {0x00, 0x00, 0x00}},
      {key_of("short", 4), {0x00, 0x00, 0x00}},
      {key_of("short", 6), {0x00}},
      {key_of("index", 1), index_beyond},
      {key_of("index", 6), index_beyond},
      {key_of("dictionary", 3), dictionary_beyond},
  };
  // The entries above are grouped by kind of damage, while the directory needs ascending keys:
  // "dictionary", "index", "short".
  std::vector<Entry> sorted = entries;
  std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  const ColumnarReader reader = open_reader(hand_built_file(sorted, 1));
  for (const char* name : {"short", "index", "dictionary"}) {
    auto handles = reader.read_columns(name);
    // The lookup succeeds because keys and ranges are in order. The lengths inside a body are not
    // looked at until the column is opened.
    ASSERT_TRUE(handles) << name;
    for (const DynamicColumnHandle& handle : *handles) {
      auto column = handle.open();
      ASSERT_FALSE(column) << name;
      EXPECT_EQ(column.error().text(), "Invalid data") << name;
      // The lenient view has to make the same length checks, so it is tried on every handle as
      // well.
      auto lenient = handle.open_u64_lenient();
      ASSERT_FALSE(lenient) << name;
      EXPECT_EQ(lenient.error().text(), "Invalid data") << name;
    }
  }
}

// What coerce_numerical gives for one column: nothing, or the values as
// doubles (every target type's values are compared through double).
using Coerced = std::optional<std::vector<double>>;

// Returning nothing means the coercion was refused, which is different from an empty list, the
// result for a column that converts but has no values.
Coerced coerce(const DynamicColumn& column, NumericalType target) {
  const std::optional<DynamicColumn> coerced = column.coerce_numerical(target);
  if (!coerced) return std::nullopt;
  EXPECT_EQ(coerced->column_type(), column_type_of(target));
  std::vector<double> values;
  // The lambda is compiled for every alternative of the variant, so the numeric branch is chosen
  // at compile time. Any other column type would leave the list empty.
  std::visit(
      [&](const auto& typed) {
        using C = std::decay_t<decltype(typed)>;
        if constexpr (std::is_same_v<C, Column<int64_t>> || std::is_same_v<C, Column<uint64_t>> ||
                      std::is_same_v<C, Column<double>>) {
          for (uint32_t row = 0; row < typed.values()->num_vals(); ++row) {
            values.push_back(static_cast<double>(typed.values()->get_val(row)));
          }
        }
      },
      coerced->variant());
  return values;
}

TEST(ColumnarReaderTest, NumericalCoercionTable) {
  ColumnarWriter writer;
  // Each name's values settle its type (I64 while every value fits, the
  // U64 boundary 2^63 - 1 itself making a U64 column).
  const auto u64 = [](uint64_t v) { return NumericalValue::u64(v); };
  const auto i64 = [](int64_t v) { return NumericalValue::i64(v); };
  // Values go to rows 0, 1 and so on in list order. No list is longer than the 2 rows the file is
  // serialized with.
  const std::pair<const char*, std::vector<NumericalValue>> columns[] = {
      {"u64.at_i64_max", {u64(1), u64(kI64Max)}},
      {"u64.above_i64_max", {u64(kI64Max + 1)}},
      {"i64.negative", {i64(-1)}},
      {"i64.positive", {i64(0), i64(5)}},
      {"f64", {NumericalValue::f64(-2.5)}},
  };
  for (const auto& [name, values] : columns) {
    for (uint32_t row = 0; row < values.size(); ++row) writer.record_numerical(row, name, values[row]);
  }
  writer.record_bool(0, "bool", true);
  writer.record_str(0, "str", "7");
  // Declares a column with a fixed type and records no value, so the type cannot come from the
  // data.
  writer.record_column_type("i64.empty", ColumnType::kI64, false);
  writer.record_column_type("u64.empty", ColumnType::kU64, false);
  const ColumnarReader reader = open_reader(serialize_to_bytes(writer, 2));

  // Both doubles equal 2^63, since 2^63 - 1 has no exact double and rounds up. The two U64 columns
  // are therefore told apart by whether an I64 view exists, not by these numbers.
  const double max = static_cast<double>(kI64Max);
  const double above = static_cast<double>(kI64Max + 1);
  struct Case {
    const char* column;
    ColumnType type;      // as written
    Coerced to_i64, to_u64, to_f64;
  };
  const Case cases[] = {
      {"u64.at_i64_max", ColumnType::kU64, {{1, max}}, {{1, max}}, {{1, max}}},
      {"u64.above_i64_max", ColumnType::kU64, std::nullopt, {{above}}, {{above}}},
      {"i64.negative", ColumnType::kI64, {{-1}}, std::nullopt, {{-1.0}}},
      {"i64.positive", ColumnType::kI64, {{0, 5}}, {{0, 5}}, {{0, 5}}},
      // An empty column reports the codec's minimum and maximum for no
      // values, the images 0: i64::MIN for I64, so no U64 view of it.
      {"i64.empty", ColumnType::kI64, {{}}, std::nullopt, {{}}},
      {"u64.empty", ColumnType::kU64, {{}}, {{}}, {{}}},
      {"f64", ColumnType::kF64, std::nullopt, std::nullopt, {{-2.5}}},
      {"bool", ColumnType::kBool, std::nullopt, std::nullopt, std::nullopt},
      {"str", ColumnType::kStr, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const DynamicColumn column = open_only_column(reader, c.column);
    // Checks the written type first, so that a wrong starting type is not mistaken for a coercion
    // failure.
    EXPECT_EQ(column.column_type(), c.type) << c.column;
    EXPECT_EQ(coerce(column, NumericalType::kI64), c.to_i64) << c.column << " as I64";
    EXPECT_EQ(coerce(column, NumericalType::kU64), c.to_u64) << c.column << " as U64";
    EXPECT_EQ(coerce(column, NumericalType::kF64), c.to_f64) << c.column << " as F64";
  }

  // A coerced column keeps its index: the same documents have values.
  auto negative = open_only_column(reader, "i64.negative").coerce_numerical(NumericalType::kF64);
  ASSERT_TRUE(negative);
  auto as_f64 = std::move(*negative).into_f64();
  ASSERT_TRUE(as_f64);
  // Only row 0 of this column was given a value, so row 1 must still be without one after the
  // conversion.
  EXPECT_EQ(as_f64->first(0), -1.0);
  EXPECT_FALSE(as_f64->first(1));
}

TEST(ColumnarReaderTest, LenientU64ViewsKeepTheOrderOfEveryType) {
  ColumnarWriter writer;
  writer.record_numerical(0, "i", NumericalValue::i64(-1));
  writer.record_numerical(1, "i", NumericalValue::i64(0));
  writer.record_numerical(0, "f", NumericalValue::f64(-0.5));
  writer.record_numerical(1, "f", NumericalValue::f64(0.5));
  // A value above 2^63 - 1 makes this column U64, whose image is the number itself.
  writer.record_numerical(0, "u", NumericalValue::u64(kI64Max + 5));
  writer.record_numerical(1, "u", NumericalValue::u64(kI64Max));
  writer.record_bool(0, "b", true);
  writer.record_bool(1, "b", false);
  writer.record_datetime(0, "d", common::DateTime::from_timestamp_nanos(-10));
  writer.record_datetime(1, "d", common::DateTime::from_timestamp_nanos(10));
  // Recorded in descending order, so row order and term order differ: "apple" gets ordinal 0 and
  // "zebra" 1.
  writer.record_str(0, "s", "zebra");
  writer.record_str(1, "s", "apple");
  writer.record_bytes(0, "y", bytes_of("\x01"));
  writer.record_bytes(1, "y", bytes_of("\x02"));
  Ipv6Addr low{}, high{};
  high.fill(0xEE);
  writer.record_ip_addr(0, "ip", high);
  writer.record_ip_addr(1, "ip", low);
  const ColumnarReader reader = open_reader(serialize_to_bytes(writer, 2));

  // The image of signed 0. Flipping the top bit puts -1 at 2^63 - 1 and -10 at 2^63 - 10, so
  // unsigned comparison keeps the signed order.
  constexpr uint64_t kSign = uint64_t{1} << 63;
  struct Case {
    const char* column;
    uint64_t row0, row1;
  };
  const Case cases[] = {
      {"i", kSign - 1, kSign},  // the signed images: sign bit flipped
      {"u", kI64Max + 5, kI64Max},
      {"b", 1, 0},
      {"d", kSign - 10, kSign + 10},
      {"s", 1, 0},   // term ordinals
      {"y", 0, 1},
      {"ip", 2, 1},  // compact-space codes
  };
  for (const Case& c : cases) {
    auto handles = reader.read_columns(c.column);
    ASSERT_TRUE(handles && handles->size() == 1) << c.column;
    auto column = (*handles)[0].open_u64_lenient();
    ASSERT_TRUE(column) << c.column << ": " << column.error().text();
    ASSERT_TRUE(*column) << c.column;
    EXPECT_EQ((*column)->first(0), c.row0) << c.column;
    EXPECT_EQ((*column)->first(1), c.row1) << c.column;
  }
  // Kept out of the table because only the order is checked here, not the exact images: -0.5 must
  // be below 0.5 and also below 2^63.
  auto f = reader.read_columns("f");
  ASSERT_TRUE(f);
  auto images = (*f)[0].open_u64_lenient();
  ASSERT_TRUE(images && *images);
  EXPECT_LT(*(*images)->first(0), *(*images)->first(1));
  EXPECT_LT(*(*images)->first(0), kSign);
}

TEST(ColumnarReaderTest, StrColumnReadsItsDictionary) {
  ColumnarWriter writer;
  writer.record_str(0, "s", "pear");
  writer.record_str(0, "s", "apple");
  writer.record_str(2, "s", "pear");
  writer.record_str(3, "s", "");
  const ColumnarReader reader = open_reader(serialize_to_bytes(writer, 4));
  auto s = open_only_column(reader, "s").into_str();
  ASSERT_TRUE(s);
  // "pear" is recorded twice but counts once; the empty string is a term of its own. Sorted, "",
  // "apple" and "pear" get ordinals 0, 1 and 2.
  EXPECT_EQ(s->num_terms(), 3u);
  // Row 0 keeps the order in which its values were recorded, "pear" before "apple", rather than
  // ascending ordinals.
  EXPECT_EQ(s->term_ords(0), (std::vector<uint64_t>{2, 1}));
  // Row 1 has no value at all, unlike row 3, whose value is the empty string with ordinal 0.
  EXPECT_TRUE(s->term_ords(1).empty());
  EXPECT_EQ(s->term_ords(2), (std::vector<uint64_t>{2}));
  EXPECT_EQ(s->term_ords(3), (std::vector<uint64_t>{0}));
  // Starts with old text because the first term looked up is empty: a lookup that appended or left
  // the buffer alone would show.
  std::string text = "stale";
  const std::pair<uint64_t, const char*> terms[] = {{0, ""}, {1, "apple"}, {2, "pear"}};
  for (const auto& [ord, term] : terms) {
    auto found = s->ord_to_str(ord, text);
    // The outer result reports a read error, the inner value whether the ordinal exists.
    ASSERT_TRUE(found && *found) << ord;
    EXPECT_EQ(text, term);
  }
  // Ordinals run from 0 to 2, so 3 is the first one past the end. That is a successful call
  // answering false, not an error.
  auto past = s->ord_to_str(3, text);
  ASSERT_TRUE(past);
  EXPECT_FALSE(*past);

  // The same body opened as bytes, and the Str column seen as bytes.
  auto handles = reader.read_columns("s");
  ASSERT_TRUE(handles);
  auto lenient = (*handles)[0].open_u64_lenient();
  ASSERT_TRUE(lenient && *lenient);
  EXPECT_EQ((*lenient)->values_for_doc(0), (std::vector<uint64_t>{2, 1}));
  std::vector<uint8_t> term;
  ASSERT_TRUE(s->bytes_column().ord_to_bytes(1, term).value());
  EXPECT_EQ(term, bytes_of("apple"));
}

// Keeps the reads of the damaged-file test from being optimized away.
volatile uint64_t read_sink_value = 0;
// Spelled as a read and a store because C++20 deprecates compound assignment to a volatile.
void read_sink(uint64_t v) { read_sink_value = read_sink_value + v; }

// Reads every value of every column it can open; errors are fine, a crash or
// a read outside the file is not.
void read_everything(const std::vector<uint8_t>& file) {
  auto reader = ColumnarReader::open(common::FileSlice::from(file));
  if (!reader) return;
  // One bad entry fails the whole listing, so a file with a damaged key is read no further than
  // this.
  auto columns = reader->list_columns();
  if (!columns) return;
  for (const auto& [name, handle] : *columns) {
    if (auto lenient = handle.open_u64_lenient(); lenient && *lenient) {
      const Column<uint64_t>& column = **lenient;
      // The row count comes straight from the footer, and overwritten bytes can make it as large
      // as 2^32 - 1. The cap of 64 keeps the loop short and still covers the 40 rows of the test
      // file.
      for (uint32_t doc = 0; doc < std::min<uint32_t>(reader->num_rows(), 64); ++doc) {
        for (uint64_t v : column.values_for_doc(doc)) read_sink(v);
      }
    }
    // Tried even when the lenient view failed, since the two ways of opening are read
    // independently of each other.
    auto opened = handle.open();
    if (!opened) continue;
    const uint32_t docs = std::min<uint32_t>(reader->num_rows(), 64);
    std::visit(
        [&](const auto& typed) {
          using C = std::decay_t<decltype(typed)>;
          if constexpr (std::is_same_v<C, StrColumn>) {
            std::string text;
            // The number of terms may be damaged as well, so it is capped like the rows.
            for (uint64_t ord = 0; ord < std::min<uint64_t>(typed.num_terms(), 64); ++ord) {
              (void)typed.ord_to_str(ord, text);
            }
          } else if constexpr (std::is_same_v<C, BytesColumn>) {
            for (uint32_t doc = 0; doc < docs; ++doc) read_sink(typed.term_ords(doc).size());
          } else {
            for (uint32_t doc = 0; doc < docs; ++doc) read_sink(typed.values_for_doc(doc).size());
            read_sink(sizeof(typed.min_value()));
          }
        },
        opened->variant());
  }
}

// There are no expectations on the damaged reads: the test passes if every round returns.
TEST(ColumnarReaderTest, DamagedFilesNeverCrash) {
  ColumnarWriter writer;
  for (uint32_t row = 0; row < 40; ++row) {
    writer.record_numerical(row, "n", NumericalValue::i64(row * 3 - 50));
    if (row % 3 == 0) writer.record_str(row, "s", row % 2 == 0 ? "even" : "odd");
    // Documents 0 to 19 get two values each and 20 to 39 none, while "n" has one in every row and
    // "s" and "ip" skip some. The damage can thus hit several shapes of column.
    writer.record_bool(row / 2, "b", row % 2 == 0);
    Ipv6Addr ip{};
    ip[15] = static_cast<uint8_t>(row * 7);
    if (row % 4 != 0) writer.record_ip_addr(row, "ip", ip);
  }
  const std::vector<uint8_t> file = serialize_to_bytes(writer, 40);
  // The intact file goes through first, so a crash here points at the reading code rather than at
  // the damage.
  read_everything(file);
  // With a fixed seed this generator yields the same sequence on every run, so a failing round can
  // be repeated.
  std::mt19937_64 rng(99);
  for (int round = 0; round < 600; ++round) {
    std::vector<uint8_t> damaged = file;
    // Overwrites one to three bytes per round; positions may repeat, and a new byte may equal the
    // old one.
    for (uint64_t flips = 1 + rng() % 3; flips > 0; --flips) {
      damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
    }
    // Every fifth round also cuts the file. The remainder is smaller than the size, so at least
    // one byte goes, and a length of 0 leaves an empty file.
    if (round % 5 == 0) damaged.resize(rng() % damaged.size());
    read_everything(damaged);
  }
}

}  // namespace
}  // namespace skelvan::columnar
