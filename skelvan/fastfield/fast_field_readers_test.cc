/*
 * Tests the fast field readers end to end: a fixture writes two documents through a real writer,
 * opens the resulting bytes, and each fixture test queries those readers by field name. The tests
 * split lookups into three outcomes: a column, a successful "none", and an error with an exact
 * text. Rows follow the order of adding, so row 0 is the first document and row 1 the second, and
 * the expected values depend on that. Two tests at the end need no fixture and cover a file that
 * cannot be opened and the wording of a separate error type.
 */
#include "skelvan/fastfield/fast_field_readers.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/document/document.h"
#include "skelvan/fastfield/fast_field_not_available_error.h"
#include "skelvan/fastfield/fastfield_test_util.h"

namespace skelvan::fastfield {
namespace {

using columnar::ColumnType;
using document::OwnedValue;
using document::SkelvanDocument;
using schema::Field;
using schema::FieldEntry;
using schema::Schema;
using testing::fast_file_bytes;
using testing::make_writer;
using testing::open_readers;

schema::NumericOptions numeric(bool fast) {
  schema::NumericOptions options;
  options.fast = fast;
  return options;
}

schema::JsonObjectOptions fast_json(bool expand_dots) {
  schema::JsonObjectOptions options;
  options.fast = schema::FastFieldTextOptions::is_enabled(true);
  options.expand_dots_enabled = expand_dots;
  return options;
}

// Fields: title (fast text), count (fast u64), slow (i64, not fast),
// attrs (fast JSON), dotted (fast JSON with expand dots), a.b (fast i64).
// One document fills them; attrs.mixed holds a number in one row and a
// text in the other.
class FastFieldReadersTest : public ::testing::Test {
 protected:
  FastFieldReadersTest() : schema_(make_schema()), readers_(write_and_open()) {}

  // The order of the add calls fixes the field numbers: title is Field(0), a.b is Field(5).
  // write_and_open uses those numbers directly, so a new field belongs at the end, or the numbers
  // there must change too.
  static Schema make_schema() {
    schema::SchemaBuilder builder;
    schema::TextOptions title;
    title.fast = schema::FastFieldTextOptions::is_enabled(true);
    builder.add_text_field("title", title);
    builder.add_field(FieldEntry::new_u64("count", numeric(true)));
    builder.add_field(FieldEntry::new_i64("slow", numeric(false)));
    builder.add_field(FieldEntry::new_json("attrs", fast_json(false)));
    builder.add_field(FieldEntry::new_json("dotted", fast_json(true)));
    builder.add_field(FieldEntry::new_i64("a.b", numeric(true)));
    return std::move(builder).build();
  }

  // Uses EXPECT rather than ASSERT because the fatal macros return from the function without a
  // value, which does not compile in one that returns readers.
  FastFieldReaders write_and_open() {
    FastFieldsWriter writer = make_writer(schema_);
    SkelvanDocument first;
    first.add_text(Field(0), "Hello");
    first.add_u64(Field(1), 7);
    // This value has no column to go to, since slow is not fast. The writer skips it without an
    // error, and the error tests below still see slow as a field without fast data.
    first.add_i64(Field(2), 1);
    // The same key, with a dot inside it, goes into both JSON fields. In attrs it stays one path
    // step; in dotted it is split into color and dark.
    first.add_field_value(Field(3), OwnedValue::object({
                                        {"color.dark", OwnedValue::str("navy")},
                                        {"mixed", OwnedValue::i64(-3)},
                                    }));
    first.add_field_value(
        Field(4), OwnedValue::object({{"color.dark", OwnedValue::str("black")}}));
    first.add_i64(Field(5), 42);
    SkelvanDocument second;
    // Fills just attrs.mixed, so row 1 is empty in the other columns, and mixed gets a text column
    // next to the number column of row 0.
    second.add_field_value(Field(3), OwnedValue::object({{"mixed", OwnedValue::str("x")}}));
    EXPECT_TRUE(writer.add_document(first));
    EXPECT_TRUE(writer.add_document(second));
    return open_readers(fast_file_bytes(writer), schema_);
  }

  // Members are initialised in declaration order, and write_and_open reads schema_, so schema_ has
  // to stay above readers_.
  Schema schema_;
  FastFieldReaders readers_;
};

TEST_F(FastFieldReadersTest, ResolveField) {
  struct Case {
    std::string name;
    // None here means the lookup succeeds and finds no column name; a failed lookup is a different
    // outcome, tested with slow below.
    std::optional<std::string> column;
  };
  // The literals are split after \x01 because a hex escape takes as many hex digits as follow:
  // "\x01color" would read 01c as one escape. Note the two dotted rows: with expanded dots, the
  // escaped and the plain form lead to the same column.
  const Case cases[] = {
      {"title", "title"},
      {"title.x", std::nullopt},  // a text field has no path
      {"attrs", std::nullopt},    // a JSON field needs one
      {"attrs.", std::nullopt},
      {"attrs.mixed", "attrs\x01" "mixed"},
      {"attrs.color\\.dark", "attrs\x01" "color.dark"},
      {"dotted.color\\.dark", "dotted\x01" "color\x01" "dark"},
      {"dotted.color.dark", "dotted\x01" "color\x01" "dark"},
      {"a.b", "a.b"},
      {"nothing", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto column = readers_.resolve_field(c.name);
    ASSERT_TRUE(column) << c.name;
    EXPECT_EQ(*column, c.column) << c.name;
  }
}

TEST_F(FastFieldReadersTest, ExactErrorTexts) {
  struct Case {
    SkelvanResult<void> result;
    SkelvanError::Kind kind;
    std::string text;
  };
  // The lookups return results of different value types. This drops the value and keeps the error,
  // so they fit in one table.
  const auto drop = [](auto result) -> SkelvanResult<void> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  const std::string not_fast = "Field \"slow\" is not configured as fast field";
  // The two kinds separate two situations: InvalidArgument when the schema has the field but it is
  // not fast, SchemaError when a typed getter finds no column of its type. The second also covers
  // a name the schema does not know.
  const Case cases[] = {
      {drop(readers_.resolve_field("slow")), SkelvanError::Kind::kInvalidArgument, not_fast},
      {drop(readers_.str("slow")), SkelvanError::Kind::kInvalidArgument, not_fast},
      {drop(readers_.u64_lenient_for_type(std::nullopt, "slow")),
       SkelvanError::Kind::kInvalidArgument, not_fast},
      {drop(readers_.i64("slow")), SkelvanError::Kind::kInvalidArgument, not_fast},
      // Only an I64 column is looked for: a U64 field's column does not do.
      {drop(readers_.i64("count")), SkelvanError::Kind::kSchemaError,
       "Field `count` is missing or is not configured as a fast field."},
      {drop(readers_.i64("nothing")), SkelvanError::Kind::kSchemaError,
       "Field `nothing` is missing or is not configured as a fast field."},
      {drop(readers_.date("title")), SkelvanError::Kind::kSchemaError,
       "Field `title` is missing or is not configured as a fast field."},
  };
  for (const Case& c : cases) {
    // Must be fatal, since error() may be read only when the result holds no value.
    ASSERT_FALSE(c.result) << c.text;
    EXPECT_EQ(c.result.error().kind(), c.kind) << c.text;
    EXPECT_EQ(c.result.error().text(), c.text);
  }
  EXPECT_EQ(readers_.i64("count").error().to_string(),
            "Schema error: 'Field `count` is missing or is not configured as a fast field.'");
}

TEST_F(FastFieldReadersTest, MissingColumnsAreNone) {
  EXPECT_EQ(readers_.str("nothing").value(), std::nullopt);
  // The column exists here but holds numbers. A lookup for another type answers none, the same as
  // for an unknown name, whereas i64 above reports an error.
  EXPECT_EQ(readers_.str("count").value(), std::nullopt);
  EXPECT_EQ(readers_.bytes("title").value(), std::nullopt);
  EXPECT_EQ(readers_.column_opt<columnar::Ipv6Addr>("title").value(), std::nullopt);
  EXPECT_EQ(readers_.column_opt<int64_t>("attrs.nothing").value(), std::nullopt);
  EXPECT_EQ(readers_.dynamic_column_handle("title", ColumnType::kU64).value(), std::nullopt);
  EXPECT_TRUE(readers_.dynamic_column_handles("attrs").value().empty());
  EXPECT_EQ(readers_.u64_lenient_for_type(std::nullopt, "nothing").value(), std::nullopt);
}

TEST_F(FastFieldReadersTest, TypedColumns) {
  auto count = readers_.u64("count");
  ASSERT_TRUE(count);
  EXPECT_EQ(count->first(0), 7u);
  // The second document gave no count, so the row is empty and does not read as 0.
  EXPECT_EQ(count->first(1), std::nullopt);
  auto ab = readers_.i64("a.b");
  ASSERT_TRUE(ab);
  EXPECT_EQ(ab->first(0), 42);
  auto navy = readers_.str("attrs.color\\.dark");
  // Two checks in one: the call succeeded, and the column it returned is present.
  ASSERT_TRUE(navy && *navy);
  std::string text;
  // Text is read in two steps: the row gives term ordinals, and the dictionary turns an ordinal
  // into text. value_or(false) makes a read error fail the assertion like a false result.
  ASSERT_TRUE((*navy)->ord_to_str((*navy)->term_ords(0).at(0), text).value_or(false));
  EXPECT_EQ(text, "navy");
  auto black = readers_.str("dotted.color.dark");
  ASSERT_TRUE(black && *black);
  // text still holds "navy" at this point, so the next check also requires the call to replace the
  // buffer and not append to it.
  ASSERT_TRUE((*black)->ord_to_str((*black)->term_ords(0).at(0), text).value_or(false));
  EXPECT_EQ(text, "black");
}

TEST_F(FastFieldReadersTest, TextColumnsAreOpenedOncePerName) {
  // Later calls, on this reader or a copy, share the first one's dictionary
  // and so its decoded blocks; a missing column is not kept as missing.
  const auto first = readers_.str("attrs.color\\.dark");
  ASSERT_TRUE(first && *first);
  const FastFieldReaders copy = readers_;
  const auto again = copy.str("attrs.color\\.dark");
  ASSERT_TRUE(again && *again);
  // Compares addresses, because two separately opened dictionaries would have equal contents and
  // prove nothing about sharing.
  EXPECT_EQ(&(*first)->bytes_column().dictionary(), &(*again)->bytes_column().dictionary());
  EXPECT_EQ(copy.bytes("attrs.color\\.dark").value(), std::nullopt);  // not a Bytes column
  EXPECT_EQ(copy.str("nothing").value(), std::nullopt);
}

TEST_F(FastFieldReadersTest, LenientU64) {
  // attrs.mixed has an I64 column (code 0) and a Str column (code 4).
  auto handles = readers_.dynamic_column_handles("attrs.mixed");
  ASSERT_TRUE(handles);
  ASSERT_EQ(handles->size(), 2u);
  EXPECT_EQ(handles->at(0).column_type(), ColumnType::kI64);
  EXPECT_EQ(handles->at(1).column_type(), ColumnType::kStr);

  auto any = readers_.u64_lenient_for_type(std::nullopt, "attrs.mixed");
  ASSERT_TRUE(any && *any);
  // The returned type tells the caller how to read the u64. For -3 the bits are
  // 0xFFFFFFFFFFFFFFFD, and with the top bit inverted 0x7FFFFFFFFFFFFFFD, just below
  // 0x8000000000000000, the image of 0.
  EXPECT_EQ((*any)->second, ColumnType::kI64);
  // The order-preserving image of -3: the top bit inverted.
  EXPECT_EQ((*any)->first.first(0), static_cast<uint64_t>(int64_t{-3}) ^ (uint64_t{1} << 63));

  // The type list narrows the choice: without it the number column was returned for the same name.
  const std::array<ColumnType, 1> only_str{ColumnType::kStr};
  auto str = readers_.u64_lenient_for_type(only_str, "attrs.mixed");
  ASSERT_TRUE(str && *str);
  EXPECT_EQ((*str)->second, ColumnType::kStr);
  EXPECT_EQ((*str)->first.first(1), 0u);  // the ordinal of "x"
  EXPECT_EQ((*str)->first.first(0), std::nullopt);

  // Neither column of mixed is Bool, so the filter leaves nothing, which is none and not an error.
  const std::array<ColumnType, 1> only_bool{ColumnType::kBool};
  EXPECT_EQ(readers_.u64_lenient_for_type(only_bool, "attrs.mixed").value(), std::nullopt);
}

TEST(FastFieldReadersOpenTest, DamagedFileIsAnIoError) {
  std::vector<uint8_t> bytes(20, 0);
  // The empty schema asks for no fields, so the failure comes from the file's bytes.
  auto readers = FastFieldReaders::open(common::FileSlice::from(bytes), Schema());
  ASSERT_FALSE(readers);
  EXPECT_EQ(readers.error().text(), "Invalid data");
}

TEST(FastFieldNotAvailableErrorTest, Text) {
  EXPECT_EQ(FastFieldNotAvailableError("title").to_string(),
            "Fast field not available: '\"title\"'");
  // The name is printed in quoted form, so a quote inside it gets a backslash: a"b is shown as
  // "a\"b".
  EXPECT_EQ(FastFieldNotAvailableError("a\"b").to_string(),
            "Fast field not available: '\"a\\\"b\"'");
  const SkelvanError error = FastFieldNotAvailableError("title").to_skelvan_error();
  EXPECT_EQ(error.kind(), SkelvanError::Kind::kSchemaError);
  // The whole first message becomes the text of the schema error, hence the two closing single
  // quotes.
  EXPECT_EQ(error.to_string(), "Schema error: 'Fast field not available: '\"title\"''");
}

}  // namespace
}  // namespace skelvan::fastfield
