/*
 * Drives documents through the whole write path and checks the columns that come out. A schema is
 * built, a FastFieldsWriter takes documents, and the writer is serialized to bytes in memory.
 * Those bytes are then opened in one of two ways: as a bare columnar without a schema, which lists
 * the columns that exist with their types, or as readers given the same schema, which resolve
 * field names and dotted JSON paths to typed columns. Field ids follow the order in which fields
 * were added to the builder, and the tests address fields by those numbers. Each row of a case
 * table gets a new writer, so no case sees the values of another.
 */
#include "skelvan/fastfield/fast_fields_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "skelvan/columnar/cardinality.h"
#include "skelvan/document/document.h"
#include "skelvan/fastfield/fastfield_test_util.h"
#include "skelvan/schema/facet.h"

namespace skelvan::fastfield {
namespace {

using columnar::Cardinality;
using columnar::ColumnType;
using common::DateTime;
using common::DateTimePrecision;
using document::OwnedValue;
using document::SkelvanDocument;
using schema::FieldEntry;
using schema::Schema;
using testing::fast_file_bytes;
using testing::make_writer;
using testing::open_columnar;
using testing::open_readers;

schema::NumericOptions fast_numeric() {
  schema::NumericOptions options;
  options.fast = true;
  return options;
}

// With no tokenizer the whole text becomes one term; with a name, the tokens of that analyzer are
// recorded instead. The name is not looked up here: an unknown one surfaces as an error when the
// writer is created.
schema::TextOptions fast_text(std::optional<std::string_view> tokenizer = std::nullopt) {
  schema::TextOptions options;
  options.fast = tokenizer ? schema::FastFieldTextOptions::enabled_with_tokenizer(*tokenizer)
                           : schema::FastFieldTextOptions::is_enabled(true);
  return options;
}

schema::JsonObjectOptions fast_json(bool expand_dots,
                                    std::optional<std::string_view> tokenizer = std::nullopt) {
  schema::JsonObjectOptions options;
  // Takes the setting from fast_text so that a tokenizer argument, or its absence, means the same
  // for JSON texts as for text fields.
  options.fast = fast_text(tokenizer).fast;
  options.expand_dots_enabled = expand_dots;
  return options;
}

// The entry's field gets id 0, which is what lets the tests use kField0 without asking the schema
// for it.
Schema one_field_schema(FieldEntry entry) {
  schema::SchemaBuilder builder;
  builder.add_field(std::move(entry));
  return std::move(builder).build();
}

constexpr schema::Field kField0{0};

// Every column of the file as (name, type), in key order.
std::vector<std::pair<std::string, ColumnType>> columns_of(const std::vector<uint8_t>& bytes) {
  // Opened without a schema, so the names are the raw column keys, with byte 1 between JSON path
  // segments, and a column that holds no values is listed too.
  auto columns = open_columnar(bytes).list_columns();
  EXPECT_TRUE(columns);
  std::vector<std::pair<std::string, ColumnType>> out;
  // Kept as a list of pairs rather than a map because one name may occur several times, once for
  // each type.
  for (const auto& [name, handle] : *columns) out.emplace_back(name, handle.column_type());
  return out;
}

// The strings of each row of the Str column `name`.
std::vector<std::vector<std::string>> str_rows(const FastFieldReaders& readers,
                                               std::string_view name) {
  // Two layers are checked: the lookup itself may fail, and a lookup that succeeds may still hold
  // no column.
  auto column = readers.str(name);
  EXPECT_TRUE(column && *column) << name;
  std::vector<std::vector<std::string>> rows;
  for (uint32_t doc = 0; doc < readers.columnar().num_rows(); ++doc) {
    std::vector<std::string> row;
    // A row holds ordinals into the column's dictionary, so each is resolved to its text. An error
    // from the lookup counts as false and fails the test like an ordinal that was not found.
    for (uint64_t ord : (*column)->term_ords(doc)) {
      std::string text;
      EXPECT_TRUE((*column)->ord_to_str(ord, text).value_or(false));
      row.push_back(text);
    }
    // Pushed even when the row is empty, so that the index into the result stays equal to the
    // document id.
    rows.push_back(row);
  }
  return rows;
}

SkelvanDocument doc_of(schema::Field field, OwnedValue value) {
  SkelvanDocument doc;
  doc.add_field_value(field, std::move(value));
  return doc;
}

// The same text gives one untouched term without an analyzer, and the two lower-cased terms
// "hello" and "world" with "default". Cardinality follows the number of terms, not of values
// added: one text cut into two terms makes the column multivalued.
TEST(FastFieldsWriterTest, TextWithAndWithoutFastAnalyzer) {
  for (const bool with_tokenizer : {false, true}) {
    const Schema schema = one_field_schema(FieldEntry::new_text(
        "t", fast_text(with_tokenizer ? std::optional<std::string_view>("default") : std::nullopt)));
    FastFieldsWriter writer = make_writer(schema);
    ASSERT_TRUE(writer.add_document(doc_of(kField0, OwnedValue::str("Hello World"))));
    const FastFieldReaders readers = open_readers(fast_file_bytes(writer), schema);
    using Rows = std::vector<std::vector<std::string>>;
    const Rows expected = with_tokenizer ? Rows{{"hello", "world"}} : Rows{{"Hello World"}};
    EXPECT_EQ(str_rows(readers, "t"), expected);
    auto column = readers.str("t");
    EXPECT_EQ((*column)->bytes_column().ords().cardinality(),
              with_tokenizer ? Cardinality::kMultivalued : Cardinality::kFull);
  }
}

// Precision cuts toward zero rather than down. At seconds, -1'500'000'000 ns becomes
// -1'000'000'000; rounding down would give -2'000'000'000. The negative cases are there to tell
// the two apart, and the nanosecond case shows that the finest precision changes nothing.
TEST(FastFieldsWriterTest, DatesCutToTheFieldPrecision) {
  struct Case {
    DateTimePrecision precision;
    int64_t given;
    int64_t recorded;
  };
  const Case cases[] = {
      {DateTimePrecision::kSeconds, 1'500'000'000, 1'000'000'000},
      {DateTimePrecision::kSeconds, -1'500'000'000, -1'000'000'000},
      {DateTimePrecision::kMilliseconds, 1'234'567'891, 1'234'000'000},
      {DateTimePrecision::kMilliseconds, -1'234'567'891, -1'234'000'000},
      {DateTimePrecision::kMicroseconds, 1'234'567'891, 1'234'567'000},
      {DateTimePrecision::kNanoseconds, -1'234'567'891, -1'234'567'891},
  };
  for (const Case& c : cases) {
    schema::DateOptions options;
    options.fast = true;
    options.precision = c.precision;
    const Schema schema = one_field_schema(FieldEntry::new_date("d", options));
    FastFieldsWriter writer = make_writer(schema);
    ASSERT_TRUE(
        writer.add_document(doc_of(kField0, OwnedValue::date(DateTime::from_timestamp_nanos(c.given)))));
    auto column = open_readers(fast_file_bytes(writer), schema).date("d");
    ASSERT_TRUE(column) << column.error().to_string();
    EXPECT_EQ(column->first(0), DateTime::from_timestamp_nanos(c.recorded)) << c.given;
  }
}

// A facet is stored in its encoded form: the leading slash is dropped and the segments are joined
// by a zero byte, so "/work/b" becomes "work", 0, "b". Default facet options are enough to get a
// column.
TEST(FastFieldsWriterTest, FacetsAreStrValuesSortedWithinTheRow) {
  const Schema schema = one_field_schema(FieldEntry::new_facet("tags", schema::FacetOptions{}));
  FastFieldsWriter writer = make_writer(schema);
  SkelvanDocument doc;
  for (const char* text : {"/work/b", "/home", "/work"})
    doc.add_field_value(kField0, OwnedValue::facet(*schema::Facet::from_text(text)));
  ASSERT_TRUE(writer.add_document(doc));
  const auto bytes = fast_file_bytes(writer);
  EXPECT_EQ(columns_of(bytes), (std::vector<std::pair<std::string, ColumnType>>{
                                   {"tags", ColumnType::kStr}}));
  // The row comes back in byte order, not in the order the facets were added: "home" is first, and
  // "work" precedes "work\0b" because it is a prefix of it. The explicit length 6 is needed, since
  // a string made from the bare literal would end at the zero byte.
  EXPECT_EQ(str_rows(open_readers(bytes, schema), "tags"),
            (std::vector<std::vector<std::string>>{{"home", "work", std::string("work\0b", 6)}}));
}

// A fast field whose type is fixed by the schema gets its column even if no document has a value
// for it. A JSON field cannot, as its columns and their types depend on the values met.
TEST(FastFieldsWriterTest, DeclaredColumnsExistWithoutValues) {
  schema::SchemaBuilder builder;
  builder.add_field(FieldEntry::new_u64("u", fast_numeric()));
  builder.add_field(FieldEntry::new_text("not_fast", schema::TextOptions{}));
  builder.add_field(FieldEntry::new_json("j", fast_json(false)));
  builder.add_field(FieldEntry::new_facet("f", schema::FacetOptions{}));
  const Schema schema = std::move(builder).build();
  struct Case {
    uint32_t num_docs;
    Cardinality expected;
  };
  // Without documents no row lacks a value, so the empty column counts as full. With three
  // documents and no values all three rows lack one, which makes it optional.
  for (const Case c : {Case{0, Cardinality::kFull}, Case{3, Cardinality::kOptional}}) {
    FastFieldsWriter writer = make_writer(schema);
    for (uint32_t i = 0; i < c.num_docs; ++i) ASSERT_TRUE(writer.add_document(SkelvanDocument()));
    const auto bytes = fast_file_bytes(writer);
    // The JSON field declares nothing; the text field is not fast.
    EXPECT_EQ(columns_of(bytes), (std::vector<std::pair<std::string, ColumnType>>{
                                     {"f", ColumnType::kStr}, {"u", ColumnType::kU64}}));
    auto column = open_readers(bytes, schema).u64("u");
    ASSERT_TRUE(column);
    EXPECT_EQ(column->cardinality(), c.expected) << c.num_docs;
    // Holds for both cases: the documents change the cardinality but add no stored values.
    EXPECT_EQ(column->values()->num_vals(), 0u);
  }
}

// Cardinality is derived from the values per document, not declared in the schema. One value in
// every row gives full, a row without a value gives optional, and a single row with two values
// makes the whole column multivalued even though the other row has one.
TEST(FastFieldsWriterTest, CardinalityFollowsTheDocuments) {
  const Schema schema = one_field_schema(FieldEntry::new_i64("n", fast_numeric()));
  struct Case {
    std::vector<std::vector<int64_t>> docs;
    Cardinality expected;
  };
  const Case cases[] = {
      {{{1}, {2}}, Cardinality::kFull},
      {{{1}, {}}, Cardinality::kOptional},
      {{{1, 2}, {3}}, Cardinality::kMultivalued},
  };
  for (const Case& c : cases) {
    FastFieldsWriter writer = make_writer(schema);
    for (const auto& values : c.docs) {
      SkelvanDocument doc;
      for (int64_t v : values) doc.add_i64(kField0, v);
      ASSERT_TRUE(writer.add_document(doc));
    }
    auto column = open_readers(fast_file_bytes(writer), schema).i64("n");
    ASSERT_TRUE(column);
    EXPECT_EQ(column->cardinality(), c.expected);
    // Reads the rows back through every kind of index. In the second case document 1 must yield an
    // empty list, not a default value.
    for (uint32_t doc = 0; doc < c.docs.size(); ++doc)
      EXPECT_EQ(column->values_for_doc(doc), c.docs[doc]);
  }
}

// A JSON column is keyed by the field name and the path segments, joined by byte 1. With dot
// expansion the key "a.b" becomes the segments "a" and "b" and lands in the same column as the
// nested object; without it the dot stays inside a single segment.
TEST(FastFieldsWriterTest, JsonColumnNames) {
  const auto nested = OwnedValue::object(
      {{"a", OwnedValue::object({{"b", OwnedValue::i64(1)}})}});
  const auto dotted = OwnedValue::object({{"a.b", OwnedValue::i64(1)}});
  struct Case {
    const char* field_name;
    bool expand_dots;
    const OwnedValue* value;
    std::string column;
  };
  // The expected names are written as adjacent literals because a hex escape takes in every hex
  // digit that follows: "\x01a" would be the single byte 0x1a, not byte 1 and then "a".
  const Case cases[] = {
      {"attrs", false, &nested, "attrs\x01" "a\x01" "b"},
      {"attrs", true, &dotted, "attrs\x01" "a\x01" "b"},
      {"attrs", false, &dotted, "attrs\x01" "a.b"},
      // Dots in the field's own name never split it.
      {"my.attrs", true, &dotted, "my.attrs\x01" "a\x01" "b"},
  };
  for (const Case& c : cases) {
    const Schema schema = one_field_schema(FieldEntry::new_json(c.field_name, fast_json(c.expand_dots)));
    FastFieldsWriter writer = make_writer(schema);
    ASSERT_TRUE(writer.add_document(doc_of(kField0, *c.value)));
    EXPECT_EQ(columns_of(fast_file_bytes(writer)),
              (std::vector<std::pair<std::string, ColumnType>>{{c.column, ColumnType::kI64}}))
        << c.field_name << " " << c.expand_dots;
  }
}

// Each leaf goes to a column chosen by its path and its own type, so a document can open several
// columns under one path.
TEST(FastFieldsWriterTest, JsonLeavesOfEveryKind) {
  const Schema schema = one_field_schema(FieldEntry::new_json("j", fast_json(false, "default")));
  FastFieldsWriter writer = make_writer(schema);
  // The array under "k" mixes a number and a text and therefore feeds two columns of the same
  // name. The null under "n" leaves no column at all. The value 2^63 is one more than a signed
  // 64-bit integer can hold, so it needs the unsigned column.
  const auto value = OwnedValue::object({
      {"k", OwnedValue::array({OwnedValue::i64(1), OwnedValue::str("X y")})},
      {"d", OwnedValue::date(DateTime::from_timestamp_nanos(1'500'000'001))},
      {"b", OwnedValue::boolean(true)},
      {"n", OwnedValue()},
      {"u", OwnedValue::u64(uint64_t{1} << 63)},
      {"f", OwnedValue::f64(0.5)},
  });
  ASSERT_TRUE(writer.add_document(doc_of(kField0, value)));
  const auto bytes = fast_file_bytes(writer);
  // Sorted by name and then by type, which puts the I64 column of "k" before its Str column.
  EXPECT_EQ(columns_of(bytes), (std::vector<std::pair<std::string, ColumnType>>{
                                   {"j\x01" "b", ColumnType::kBool},
                                   {"j\x01" "d", ColumnType::kDateTime},
                                   {"j\x01" "f", ColumnType::kF64},
                                   {"j\x01" "k", ColumnType::kI64},
                                   {"j\x01" "k", ColumnType::kStr},
                                   {"j\x01" "u", ColumnType::kU64},
                               }));
  const FastFieldReaders readers = open_readers(bytes, schema);
  // The JSON field's fast analyzer cuts its texts; no precision applies.
  EXPECT_EQ(str_rows(readers, "j.k"), (std::vector<std::vector<std::string>>{{"x", "y"}}));
  // The readers accept the dotted path for the key stored with byte 1, and the typed accessor
  // picks the numeric one of the two columns that share this name.
  EXPECT_EQ(readers.i64("j.k")->first(0), 1);
  // The last nanosecond survives, unlike in a date field with a coarser precision.
  EXPECT_EQ(readers.date("j.d")->first(0), DateTime::from_timestamp_nanos(1'500'000'001));
  EXPECT_EQ(readers.boolean("j.b")->first(0), true);
}

// An object nested `levels` deep (the field's own object being level 1)
// holding the number 7 directly inside its innermost level, under keys "k".
OwnedValue nested_object(int levels) {
  OwnedValue value = OwnedValue::object({{"k", OwnedValue::i64(7)}});
  // Starts at 1 because the object built above is already one level. For levels = 2 the body runs
  // once and gives {"k": {"k": 7}}.
  for (int level = 1; level < levels; ++level) value = OwnedValue::object({{"k", value}});
  return value;
}

// Values may sit at most 20 levels deep. What lies deeper is dropped without an error: at 21
// levels the document is still accepted, but the file holds no column.
TEST(FastFieldsWriterTest, JsonDepthLimit) {
  const Schema schema = one_field_schema(FieldEntry::new_json("j", fast_json(false)));
  for (const int levels : {20, 21}) {
    FastFieldsWriter writer = make_writer(schema);
    ASSERT_TRUE(writer.add_document(doc_of(kField0, nested_object(levels))));
    EXPECT_EQ(columns_of(fast_file_bytes(writer)).size(), levels == 20 ? 1u : 0u) << levels;
  }
  // An array is a level as well.
  FastFieldsWriter writer = make_writer(schema);
  // Counts to 21: 19 nested objects, the array around them and the outer object. If arrays were
  // not counted this would be 20 levels and the column would exist.
  OwnedValue in_array = nested_object(19);
  in_array = OwnedValue::object({{"k", OwnedValue::array({in_array})}});
  ASSERT_TRUE(writer.add_document(doc_of(kField0, in_array)));
  EXPECT_EQ(columns_of(fast_file_bytes(writer)).size(), 0u);
}

// One document covers the leaf kinds that the other tests leave out, including a list and a null
// given to plain fields.
TEST(FastFieldsWriterTest, LeavesOfOtherFieldTypes) {
  schema::SchemaBuilder builder;
  schema::BytesOptions bytes_options;
  bytes_options.fast = true;
  builder.add_field(FieldEntry::new_bool("b", fast_numeric()));
  builder.add_field(FieldEntry::new_bytes("bytes", bytes_options));
  builder.add_field(FieldEntry::new_text("pre", fast_text()));
  builder.add_field(FieldEntry::new_f64("f", fast_numeric()));
  const Schema schema = std::move(builder).build();
  FastFieldsWriter writer = make_writer(schema);
  SkelvanDocument doc;
  doc.add_field_value(schema::Field(0), OwnedValue::boolean(true));
  doc.add_field_value(schema::Field(1), OwnedValue::bytes({0, 255}));
  // The tokens supplied with the text are recorded as they are. The field has no fast analyzer, so
  // a plain string "ab cd" would have become one term; the two terms read back below can only come
  // from this token list.
  tokenizer::PreTokenizedString pre{"ab cd", {}};
  pre.tokens.push_back(tokenizer::Token{0, 2, 0, "ab", 1});
  pre.tokens.push_back(tokenizer::Token{3, 5, 1, "cd", 1});
  doc.add_field_value(schema::Field(2), OwnedValue::pre_tok_str(pre));
  doc.add_field_value(schema::Field(2), OwnedValue());  // null: nothing
  // An array given to a plain field is flattened into that field's values. They keep the order
  // given, 1.5 before -2, whereas the terms of a string row come back sorted.
  doc.add_field_value(schema::Field(3), OwnedValue::array({OwnedValue::f64(1.5), OwnedValue::f64(-2)}));
  ASSERT_TRUE(writer.add_document(doc));
  const FastFieldReaders readers = open_readers(fast_file_bytes(writer), schema);
  EXPECT_EQ(readers.boolean("b")->first(0), true);
  auto bytes = readers.bytes("bytes");
  ASSERT_TRUE(bytes && *bytes);
  std::vector<uint8_t> term;
  // Byte strings sit in a dictionary like texts do, so the row gives an ordinal that is resolved
  // to the bytes. The values 0 and 255 check that neither a zero byte nor non-text data is
  // altered.
  ASSERT_TRUE((*bytes)->ord_to_bytes((*bytes)->term_ords(0).at(0), term).value_or(false));
  EXPECT_EQ(term, (std::vector<uint8_t>{0, 255}));
  EXPECT_EQ(str_rows(readers, "pre"), (std::vector<std::vector<std::string>>{{"ab", "cd"}}));
  EXPECT_EQ(readers.f64("f")->values_for_doc(0), (std::vector<double>{1.5, -2}));
}

// The analyzer name is resolved when the writer is created, so a bad schema fails before any
// document is taken. This holds for text and JSON fields alike.
TEST(FastFieldsWriterTest, UnknownFastAnalyzerIsRefused) {
  const FieldEntry entries[] = {
      FieldEntry::new_text("t", fast_text("nope")),
      FieldEntry::new_json("j", fast_json(false, "nope")),
  };
  for (const FieldEntry& entry : entries) {
    // Called directly rather than through make_writer, which expects creation to succeed.
    auto writer = FastFieldsWriter::from_schema_and_tokenizer_manager(
        one_field_schema(entry), tokenizer::TokenizerManager::with_defaults());
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().kind(), SkelvanError::Kind::kInvalidArgument);
    EXPECT_EQ(writer.error().text(), "Tokenizer \"nope\" not found");
  }
}

// A refused document must leave the writer as it was. Each bad value is tried by both routes,
// inside a whole document and as a single value, and then a good document is added to show that
// the writer is still usable and holds nothing else.
TEST(FastFieldsWriterTest, RefusedDocumentsLeaveNothingBehind) {
  schema::SchemaBuilder builder;
  builder.add_field(FieldEntry::new_u64("size", fast_numeric()));
  builder.add_field(FieldEntry::new_json("j", fast_json(false)));
  builder.add_field(FieldEntry::new_text("t", fast_text()));
  const Schema schema = std::move(builder).build();
  const schema::Field size(0), json(1);
  struct Case {
    schema::Field field;
    OwnedValue value;
    SkelvanError::Kind kind;
    std::string text;
  };
  const auto in_json = [](OwnedValue v) { return OwnedValue::object({{"k", std::move(v)}}); };
  // Type checks on plain fields are strict: the signed 5 is refused for an unsigned field although
  // it would fit. In the array case the valid first element must not survive the refusal of the
  // second. Inside JSON the refusals concern kinds of value without a column form there, and a key
  // containing the zero byte.
  const Case cases[] = {
      {size, OwnedValue::i64(5), SkelvanError::Kind::kSchemaError,
       "Expected a U64 for field \"size\""},
      {size, OwnedValue::array({OwnedValue::u64(1), OwnedValue::f64(1)}),
       SkelvanError::Kind::kSchemaError, "Expected a U64 for field \"size\""},
      {json, in_json(OwnedValue::facet(schema::Facet::root())), SkelvanError::Kind::kInvalidArgument,
       "Facet support in dynamic fields is not yet implemented"},
      {json, in_json(OwnedValue::bytes({1})), SkelvanError::Kind::kInvalidArgument,
       "Bytes support in dynamic fields is not yet implemented"},
      {json, in_json(OwnedValue::ip_addr(schema::ipv4_mapped(1, 2, 3, 4))),
       SkelvanError::Kind::kInvalidArgument, "IP address support in dynamic fields is not yet implemented"},
      {json, in_json(OwnedValue::pre_tok_str({})), SkelvanError::Kind::kInvalidArgument,
       "Pre-tokenized string support in dynamic fields is not yet implemented"},
      {json, OwnedValue::object({{std::string("a\0b", 3), OwnedValue::i64(1)}}),
       SkelvanError::Kind::kInvalidArgument, "JSON key may not contain the 0 byte: \"a\\0b\""},
  };
  for (const Case& c : cases) {
    FastFieldsWriter writer = make_writer(schema);
    SkelvanDocument doc;
    // Precedes the bad value in the document, so a writer that recorded values before checking
    // them all would be left holding this text.
    doc.add_text(schema::Field(2), "recorded first, if at all");
    doc.add_field_value(c.field, c.value);
    auto added = writer.add_document(doc);
    ASSERT_FALSE(added) << c.text;
    EXPECT_EQ(added.error().kind(), c.kind);
    EXPECT_EQ(added.error().text(), c.text);
    // A refused document takes no id, so the next accepted one becomes document 0.
    EXPECT_EQ(writer.num_docs(), 0u);
    auto one = writer.add_doc_value(0, c.field, c.value.as_value());
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().text(), c.text);
    // Neither attempt left a value or a column behind.
    SkelvanDocument next;
    next.add_text(schema::Field(2), "next");
    ASSERT_TRUE(writer.add_document(next));
    const auto bytes = fast_file_bytes(writer);
    // The two columns are those declared for "size" and "t". A value left over in the JSON field
    // would show up as a third.
    EXPECT_EQ(columns_of(bytes).size(), 2u) << c.text;
    EXPECT_EQ(str_rows(open_readers(bytes, schema), "t"),
              (std::vector<std::vector<std::string>>{{"next"}}));
  }
}

// Values with no column to go to are skipped, and the document is still accepted. The type check
// applies to fast fields only.
TEST(FastFieldsWriterTest, ValuesOfFieldsNotFastOrUnknownAreIgnored) {
  schema::SchemaBuilder builder;
  builder.add_field(FieldEntry::new_i64("slow", schema::NumericOptions{}));
  const Schema schema = std::move(builder).build();
  FastFieldsWriter writer = make_writer(schema);
  SkelvanDocument doc;
  doc.add_u64(schema::Field(0), 1);  // wrong type, but not fast: no check either
  doc.add_i64(schema::Field(7), 1);  // no such field
  ASSERT_TRUE(writer.add_document(doc));
  EXPECT_EQ(columns_of(fast_file_bytes(writer)).size(), 0u);
}

// The lower-level route: add_doc_value records a value for the open document, and only
// end_document closes it and raises num_docs. Before that call num_docs is therefore the id of the
// document being filled.
TEST(FastFieldsWriterTest, ValueByValueThenEndDocument) {
  const Schema schema = one_field_schema(FieldEntry::new_i64("n", fast_numeric()));
  FastFieldsWriter writer = make_writer(schema);
  const OwnedValue three = OwnedValue::i64(3);
  ASSERT_TRUE(writer.add_doc_value(writer.num_docs(), kField0, three.as_value()));
  writer.end_document();
  writer.end_document();  // a document without values
  EXPECT_EQ(writer.num_docs(), 2u);
  auto column = open_readers(fast_file_bytes(writer), schema).i64("n");
  ASSERT_TRUE(column);
  // Two documents were closed but only the first has a value, hence an optional column with
  // nothing in row 1.
  EXPECT_EQ(column->cardinality(), Cardinality::kOptional);
  EXPECT_EQ(column->first(0), 3);
  EXPECT_EQ(column->first(1), std::nullopt);
}

// sort_order lists old document ids in their new order, while serialize expects the inverse, the
// new row of each old document. The two must not be interchanged.
TEST(FastFieldsWriterTest, SortOrderAndRowMapping) {
  const Schema schema = one_field_schema(FieldEntry::new_i64("n", fast_numeric()));
  FastFieldsWriter writer = make_writer(schema);
  for (int64_t v : {30, 10, 20}) {
    SkelvanDocument doc;
    doc.add_i64(kField0, v);
    ASSERT_TRUE(writer.add_document(doc));
  }
  // The values 30, 10, 20 belong to documents 0, 1, 2, so ascending order visits document 1, then
  // 2, then 0.
  EXPECT_EQ(writer.sort_order("n", false), (std::vector<uint32_t>{1, 2, 0}));
  EXPECT_EQ(writer.sort_order("n", true), (std::vector<uint32_t>{0, 2, 1}));
  // A column the writer does not know gives an empty order, not an error.
  EXPECT_TRUE(writer.sort_order("missing", false).empty());
  // New-to-old 1, 2, 0 is old-to-new 2, 0, 1.
  const std::vector<uint32_t> old_to_new{2, 0, 1};
  // Document 0 with value 30 moves to row 2, document 1 with 10 to row 0 and document 2 with 20 to
  // row 1, so the rows read back ascending.
  auto column = open_readers(fast_file_bytes(writer, old_to_new), schema).i64("n");
  ASSERT_TRUE(column);
  EXPECT_EQ(column->values_for_doc(0), (std::vector<int64_t>{10}));
  EXPECT_EQ(column->values_for_doc(1), (std::vector<int64_t>{20}));
  EXPECT_EQ(column->values_for_doc(2), (std::vector<int64_t>{30}));
}

// A writer without documents already reports some memory. The texts are all different, so the
// growth cannot be hidden by repeated terms being stored once; only an increase is required, not a
// particular size.
TEST(FastFieldsWriterTest, MemUsageGrowsWithValues) {
  const Schema schema = one_field_schema(FieldEntry::new_text("t", fast_text()));
  FastFieldsWriter writer = make_writer(schema);
  const size_t empty = writer.mem_usage();
  EXPECT_GT(empty, 0u);
  for (int i = 0; i < 20'000; ++i) {
    SkelvanDocument doc;
    doc.add_text(kField0, "note/" + std::to_string(i) + ".md");
    ASSERT_TRUE(writer.add_document(doc));
  }
  EXPECT_GT(writer.mem_usage(), empty);
}

}  // namespace
}  // namespace skelvan::fastfield
