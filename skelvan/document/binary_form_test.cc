/*
 * Pins the stored document form down to its bytes and checks that reading undoes writing. Most
 * tests build a value or document, send it through the serialize helpers, compare the result with
 * literal bytes and read it back; the error tests start from damaged bytes and compare error
 * texts. In the literals a count or length is a variable-length integer whose last byte has the
 * top bit set, so 0x82 is 2, while fixed-width numbers and field ids are little-endian. Document
 * tests that write share test_schema, so their field ids agree. Tests share no mutable state and
 * may run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "skelvan/document/binary_deserializer.h"
#include "skelvan/document/binary_serializer.h"
#include "skelvan/schema/schema.h"

namespace skelvan::document {
namespace {

using Bytes = std::vector<uint8_t>;
using tokenizer::Token;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Joins the parts in order, so that expected bytes can be laid out one stored value per part.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes serialize(const OwnedValue& value) {
  Bytes out;
  BinaryValueSerializer serializer(out);
  // The result is kept because a failure must show its text. This helper returns bytes, so it can
  // use EXPECT but not ASSERT, which needs a void function; a failed write therefore goes on and
  // returns whatever reached `out`.
  const auto done = serializer.serialize_value(value.as_value());
  EXPECT_TRUE(done.has_value()) << done.error().text();
  return out;
}

// Runs the two reading steps: from_reader takes the type code, OwnedValue::deserialize the
// payload. The cursor is a local that lives until the value is built, as from_reader requires. It
// is then dropped, so bytes left over after the value go unnoticed here.
DeserializeResult<OwnedValue> deserialize(const Bytes& bytes) {
  std::span<const uint8_t> cursor(bytes);
  auto value = BinaryValueDeserializer::from_reader(cursor);
  if (!value) return std::unexpected(value.error());
  return OwnedValue::deserialize(*value);
}

// Fields 0 and 2 are stored, field 1 is not.
schema::Schema test_schema() {
  // Field ids follow the order of these calls: "stored" is 0, "unstored" 1 and "other" 2.
  // Reordering them would break the byte literals and the error text that names "other".
  schema::SchemaBuilder builder;
  builder.add_text_field("stored", schema::kStored);
  builder.add_text_field("unstored", schema::TextOptions{});
  builder.add_text_field("other", schema::kStored);
  return std::move(builder).build();
}

Bytes serialize_doc(const SkelvanDocument& doc) {
  const schema::Schema schema = test_schema();
  Bytes out;
  BinaryDocumentSerializer serializer(schema, out);
  const auto done = serializer.serialize_doc(doc);
  EXPECT_TRUE(done.has_value()) << done.error().text();
  return out;
}

// A read that succeeds gives a text starting with "no error", which matches no expected message,
// so the comparison fails and prints the value that was wrongly accepted.
std::string error_text(const Bytes& bytes) {
  const auto value = deserialize(bytes);
  if (value) return "no error: " + value->debug_string();
  return value.error().to_string();
}

std::string doc_error_text(const Bytes& bytes) {
  const auto doc = deserialize_document(bytes);
  if (doc) return "no error";
  return doc.error().to_string();
}

// One token whose fields are, in order, offset_from 0, offset_to 2, position 0, the text and
// position_length 1. The JSON literal in the nesting test spells out the same token and must
// change with it.
PreTokenizedString pre_tokenized() { return PreTokenizedString{"hi", {Token{0, 2, 0, "hi", 1}}}; }

TEST(BinaryFormTest, DocumentKeepsOnlyStoredFieldsInDocumentOrder) {
  SkelvanDocument doc;
  doc.add_text(Field(1), "dropped");
  doc.add_text(Field(0), "hi");
  // The count covers stored values, not added ones: two were added, but the first byte is 0x81, a
  // count of 1. Then come the four-byte field id 0, the type code 0x00 for text, the length 0x82
  // and two characters.
  EXPECT_EQ(serialize_doc(doc), (Bytes{0x81, 0, 0, 0, 0, 0x00, 0x82, 'h', 'i'}));

  SkelvanDocument nothing_stored;
  nothing_stored.add_text(Field(1), "dropped");
  // With nothing to store, a document is still one byte, the count 0, and so looks the same as an
  // empty document.
  EXPECT_EQ(serialize_doc(nothing_stored), Bytes{0x80});
  EXPECT_EQ(serialize_doc(SkelvanDocument()), Bytes{0x80});

  // Repeated and interleaved fields are written as they come.
  SkelvanDocument repeated;
  repeated.add_u64(Field(2), 1);
  repeated.add_text(Field(0), "a");
  repeated.add_u64(Field(2), 2);
  const Bytes bytes = serialize_doc(repeated);
  EXPECT_EQ(bytes, concat({{0x83},
                           {2, 0, 0, 0, 0x01, 1, 0, 0, 0, 0, 0, 0, 0},
                           {0, 0, 0, 0, 0x00, 0x81, 'a'},
                           {2, 0, 0, 0, 0x01, 2, 0, 0, 0, 0, 0, 0, 0}}));
  const auto back = deserialize_document(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  // Equality with the original can hold because fields 0 and 2 are both stored; a value in field 1
  // would be missing here.
  EXPECT_EQ(*back, repeated);
}

// Each fixture is checked in both directions, so a change made alike to writer and reader still
// fails against the literal bytes. Doubles are stored in an order-preserving form: 1.0 has the
// bits 0x3FF0000000000000, its sign bit is flipped to give 0xBFF0000000000000, and the low byte
// goes first, ending in 0xF0, 0xBF. Negative doubles have their bits inverted, so -0.0 becomes
// 0x7FFFFFFFFFFFFFFF, just below 0.0 at 0x8000000000000000.
TEST(BinaryFormTest, ValueFixtures) {
  // The address is stored as one 128-bit number, low byte first: 4, 3, 2, 1, then the two 0xFF of
  // the IPv4-mapped prefix, then ten zero bytes.
  const Ipv6Address mapped = schema::ipv4_mapped(1, 2, 3, 4);
  const struct {
    OwnedValue value;
    Bytes bytes;
  } cases[] = {
      {OwnedValue::str("hi"), {0x00, 0x82, 'h', 'i'}},
      {OwnedValue::str(""), {0x00, 0x80}},
      {OwnedValue::u64(1), {0x01, 1, 0, 0, 0, 0, 0, 0, 0}},
      {OwnedValue::i64(-2), {0x02, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {OwnedValue::facet(Facet::from_path({"a", "b"})), {0x03, 0x83, 'a', 0, 'b'}},
      {OwnedValue::bytes({7, 8}), {0x04, 0x82, 7, 8}},
      {OwnedValue::date(DateTime::from_timestamp_micros(1)), {0x05, 1, 0, 0, 0, 0, 0, 0, 0}},
      {OwnedValue::f64(-0.0), {0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {OwnedValue::f64(0.0), {0x06, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {OwnedValue::f64(1.0), {0x06, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF}},
      {OwnedValue::boolean(true), {0x09, 0x01}},
      {OwnedValue::boolean(false), {0x09, 0x00}},
      {OwnedValue::ip_addr(mapped), {0x0A, 4, 3, 2, 1, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {OwnedValue(), {0x0B}},
      {OwnedValue::array({}), {0x0C, 0x80}},
      {OwnedValue::object({}), {0x0D, 0x80}},
      {OwnedValue::array({OwnedValue::boolean(true), OwnedValue()}), {0x0C, 0x82, 0x09, 1, 0x0B}},
      // Keys in order a, b; the count is of keys and values.
      {OwnedValue::object({{"b", OwnedValue::i64(1)}, {"a", OwnedValue::boolean(true)}}),
       {0x0D, 0x84, 0x00, 0x81, 'a', 0x09, 0x01, 0x00, 0x81, 'b', 0x02, 1, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.debug_string());
    EXPECT_EQ(serialize(c.value), c.bytes);
    const auto back = deserialize(c.bytes);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, c.value);
    // -0.0 and 0.0 compare equal as doubles, so the sign bit is compared on its own to tell the
    // two zero fixtures apart.
    if (c.value.kind() == OwnedValue::Kind::kF64) {
      EXPECT_EQ(std::signbit(back->as_f64()), std::signbit(c.value.as_f64()));
    }
  }
}

TEST(BinaryFormTest, DatesAreKeptAtMicroseconds) {
  EXPECT_EQ(serialize(OwnedValue::date(DateTime::from_timestamp_nanos(1'500))),
            (Bytes{0x05, 1, 0, 0, 0, 0, 0, 0, 0}));
  // Rounding goes towards zero: -1'500 ns becomes -1 µs, eight 0xFF bytes. Rounding down would
  // give -2 and a first byte of 0xFE.
  EXPECT_EQ(serialize(OwnedValue::date(DateTime::from_timestamp_nanos(-1'500))),
            (Bytes{0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  const auto back = deserialize(serialize(OwnedValue::date(DateTime::from_timestamp_nanos(1'500))));
  ASSERT_TRUE(back.has_value());
  // The 500 ns below a microsecond are lost for good, so a date with finer precision does not
  // compare equal after a round trip.
  EXPECT_EQ(back->as_date().into_timestamp_nanos(), 1'000);
}

TEST(BinaryFormTest, PreTokenizedStringsKeepTokensOnlyWhenNested) {
  const std::string json =
      R"({"text":"hi","tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"hi","position_length":1}]})";

  SkelvanDocument doc;
  // The same value is added twice, directly under field 0 and inside an array under field 2. The
  // direct one is written as plain text with code 0x00; the nested one takes the extended code
  // 0x07, 0x00 and a length-prefixed JSON text.
  doc.add_field_value(Field(0), OwnedValue::pre_tok_str(pre_tokenized()));
  doc.add_field_value(Field(2), OwnedValue::array({OwnedValue::pre_tok_str(pre_tokenized())}));
  const Bytes bytes = serialize_doc(doc);
  // Guards the expected bytes below: `0x80 | json.size()` is a whole length only while it fits in
  // seven bits. A longer literal would need a second length byte.
  ASSERT_LT(json.size(), 128u);
  EXPECT_EQ(bytes,
            concat({{0x82, 0, 0, 0, 0, 0x00, 0x82, 'h', 'i'},
                    {2, 0, 0, 0, 0x0C, 0x81, 0x07, 0x00, static_cast<uint8_t>(0x80 | json.size())},
                    bytes_of(json)}));

  const auto back = deserialize_document(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  // The tokens of field 0 were never written, so it comes back as an ordinary string and not as
  // the kind that was added.
  EXPECT_EQ(*back->get_first(Field(0)), OwnedValue::str("hi"));
  EXPECT_EQ(*back->get_first(Field(2)),
            OwnedValue::array({OwnedValue::pre_tok_str(pre_tokenized())}));
}

// Uses values at the edges of their kinds: the largest u64, the smallest i64, infinity and a date
// before 1970. The date is in whole microseconds, as a finer one would not survive.
TEST(BinaryFormTest, EveryKindRoundTripsInsideADocument) {
  SkelvanDocument doc;
  doc.add_text(Field(0), "caf\xc3\xa9");
  doc.add_u64(Field(2), std::numeric_limits<uint64_t>::max());
  doc.add_i64(Field(2), std::numeric_limits<int64_t>::min());
  doc.add_field_value(Field(2), OwnedValue::f64(-1.25));
  doc.add_field_value(Field(2), OwnedValue::f64(std::numeric_limits<double>::infinity()));
  doc.add_field_value(Field(2), OwnedValue::date(DateTime::from_timestamp_micros(-7)));
  // The slash inside "x/y" must not split the segment. Stored facet segments are separated by a
  // zero byte, as the {"a", "b"} fixture shows.
  doc.add_field_value(Field(2), OwnedValue::facet(Facet::from_path({"tags", "x/y"})));
  doc.add_field_value(Field(2), OwnedValue::bytes({0, 255}));
  doc.add_field_value(Field(2), OwnedValue::ip_addr(schema::ipv4_mapped(10, 0, 0, 1)));
  // The pre-tokenized string sits inside the object on purpose: added directly to the field it
  // would come back as a string, and the documents would differ.
  doc.add_field_value(
      Field(2),
      OwnedValue::object({{"list", OwnedValue::array({OwnedValue::i64(1), OwnedValue::str("a"),
                                                      OwnedValue::object({})})},
                          {"nested", OwnedValue::object({{"z", OwnedValue()}})},
                          {"pre", OwnedValue::pre_tok_str(pre_tokenized())}}));
  const auto back = deserialize_document(serialize_doc(doc));
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, doc);
}

TEST(BinaryFormTest, BytesAfterTheLastValueAreNotRead) {
  // One value: a count of 1, field id 0 and code 0x0B, a null without payload. The two 0xEE bytes
  // lie beyond it.
  Bytes bytes = {0x81, 0, 0, 0, 0, 0x0B, 0xEE, 0xEE};
  std::span<const uint8_t> cursor(bytes);
  auto reader = BinaryDocumentDeserializer::from_reader(cursor);
  ASSERT_TRUE(reader.has_value());
  const auto doc = SkelvanDocument::deserialize(*reader);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->len(), 1u);
  // The reader advances the caller's cursor itself, so what remains shows exactly where the
  // document ended.
  EXPECT_EQ(cursor.size(), 2u);
}

TEST(BinaryFormTest, FieldIdsAreNotCheckedAgainstASchema) {
  // The id bytes 0x10, 0x27, 0, 0 are 0x2710, or 10'000, an id that test_schema does not have.
  const auto doc = deserialize_document(Bytes{0x81, 0x10, 0x27, 0, 0, 0x0B});
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->field_values()[0].field(), Field(10'000));
}

// Two texts tell apart where the input ended. {0x00, 0x01} stops inside a length, since 0x01 lacks
// the closing top bit, while {0x00, 0x83, 'a'} has a whole length of 3 but one byte of text. In
// the odd-count case 0x83 announces three keys and values, which is refused when the object is
// opened, before its first key is read.
TEST(BinaryFormTest, ReadingErrorsCarryTheirTexts) {
  const struct {
    Bytes bytes;
    const char* text;
  } cases[] = {
      {{0x0E}, "The value could not be read: No field type is associated with code 14"},
      {{0xFF}, "The value could not be read: No field type is associated with code 255"},
      {{0x07, 0x01},
       "The value could not be read: No extended field type is associated with code 1"},
      {{0x07}, "The value could not be read: failed to fill whole buffer"},
      {{}, "The value could not be read: failed to fill whole buffer"},
      {{0x09, 0x02},
       "The value could not be read: invalid bool value on deserialization, data corrupted"},
      {{0x09}, "The value could not be read: failed to fill whole buffer"},
      {{0x01, 1, 2, 3}, "The value could not be read: failed to fill whole buffer"},
      {{0x0A, 1, 2, 3}, "The value could not be read: failed to fill whole buffer"},
      {{0x00, 0x83, 'a'}, "The value could not be read: failed to fill whole buffer"},
      {{0x00, 0x01}, "The value could not be read: Reach end of buffer while reading VInt"},
      {{0x0C, 0x01}, "The value could not be read: Reach end of buffer while reading VInt"},
      {{0x0C, 0x81}, "The value could not be read: failed to fill whole buffer"},
      {{0x00, 0x81, 0xFF}, "The value could not be read: stream did not contain valid UTF-8"},
      {{0x07, 0x00, 0x82, '{', '}'},
       "The value could not be read: Failed to parse string data as PreTokenizedString."},
      // A key of another kind than String.
      {{0x0D, 0x82, 0x01, 1, 0, 0, 0, 0, 0, 0, 0, 0x0B},
       "Type Mismatch: Expected String but found U64"},
      {{0x0D, 0x83, 0x00, 0x81, 'a', 0x0B, 0x00, 0x81, 'b'},
       "The value could not be read: Object announced an odd number of keys and values, data "
       "corrupted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_text(c.bytes), c.text);
  }
  // Checks the kind and the debug form as well, since the table above compares nothing but the
  // message.
  const auto mismatch = deserialize({0x0D, 0x82, 0x01, 1, 0, 0, 0, 0, 0, 0, 0, 0x0B});
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().kind(), DeserializeError::Kind::kTypeMismatch);
  EXPECT_EQ(mismatch.error().debug_string(), "TypeMismatch { expected: String, actual: U64 }");
}

TEST(BinaryFormTest, DocumentErrorsEndTheWholeRead) {
  // An empty document fails inside its count, whereas an empty value in the table above fails on
  // its missing type code; hence the different texts.
  EXPECT_EQ(doc_error_text({}),
            "The value could not be read: Reach end of buffer while reading VInt");
  EXPECT_EQ(doc_error_text({0x81, 0, 0}),
            "The value could not be read: failed to fill whole buffer");
  // The second value is broken: nothing of the document is kept.
  EXPECT_EQ(doc_error_text({0x82, 0, 0, 0, 0, 0x0B, 0, 0, 0, 0, 0x0E}),
            "The value could not be read: No field type is associated with code 14");
  // Fewer values than announced.
  EXPECT_EQ(doc_error_text({0x83, 0, 0, 0, 0, 0x0B}),
            "The value could not be read: failed to fill whole buffer");
}

// Eight zero bytes carry 56 bits, and 0xC0 adds 0x40 shifted by 56, which makes 2^62. The size
// hints are bounded by the bytes left: 5 / 5 = 1 value for the document, 1 element for the array,
// 4 / 3 = 1 entry for the object. The one real item is then read, and the next finds no input.
TEST(BinaryFormTest, HugeCountsFailWithoutReservingTheirSize) {
  // 2^62 values, elements and entries announced over a handful of bytes.
  const Bytes huge_count = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0};
  EXPECT_EQ(doc_error_text(concat({huge_count, {0, 0, 0, 0, 0x0B}})),
            "The value could not be read: failed to fill whole buffer");
  EXPECT_EQ(error_text(concat({{0x0C}, huge_count, {0x0B}})),
            "The value could not be read: failed to fill whole buffer");
  EXPECT_EQ(error_text(concat({{0x0D}, huge_count, {0x00, 0x81, 'a', 0x0B}})),
            "The value could not be read: failed to fill whole buffer");
  EXPECT_EQ(error_text(concat({{0x04}, huge_count})),
            "The value could not be read: failed to fill whole buffer");
}

TEST(BinaryFormTest, NestingIsBounded) {
  OwnedValue deepest_allowed = OwnedValue::i64(1);
  // Each turn wraps the value in one more array, leaving the integer with exactly kMaxValueNesting
  // arrays around it, the deepest place a value may have.
  for (size_t i = 0; i < kMaxValueNesting; ++i) {
    deepest_allowed = OwnedValue::array({std::move(deepest_allowed)});
  }
  const Bytes bytes = serialize(deepest_allowed);
  const auto back = deserialize(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, deepest_allowed);

  // One level more cannot be written...
  const OwnedValue too_deep = OwnedValue::object({{"k", deepest_allowed}});
  Bytes out;
  BinaryValueSerializer serializer(out);
  const auto refused = serializer.serialize_value(too_deep.as_value());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), IoErrorKind::kInvalidInput);

  // ... and damaged bytes nesting arrays without end are refused, not
  // followed down the stack.
  Bytes endless;
  // Each pair opens an array of one element, whose element is the next pair. The expected text is
  // the nesting error and not the end of input, so reading must stop at the limit, long before the
  // 100'000 pairs run out.
  for (int i = 0; i < 100'000; ++i) endless.insert(endless.end(), {0x0C, 0x81});
  EXPECT_EQ(error_text(endless),
            "The value could not be read: Value nested deeper than 256 arrays and objects, data "
            "corrupted");
}

TEST(BinaryFormTest, ObjectSerializerChecksItsCount) {
  Bytes out;
  BinaryValueSerializer values(out);
  // Two entries are announced and one is written. The message counts keys and values separately,
  // as the stored count does, hence 4 expected and 2 found.
  BinaryObjectSerializer object(values, 2);
  const OwnedValue one = OwnedValue::i64(1);
  ASSERT_TRUE(object.serialize_entry("a", one.as_value()).has_value());
  const auto end = object.end();
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().text(),
            "Unexpected number of entries written to serializer, expected 4 entries, got 2 "
            "entries");
  EXPECT_EQ(end.error().kind(), IoErrorKind::kOther);
}

TEST(BinaryFormTest, NestedPreTokenizedTextThatIsNotUtf8CannotBeWritten) {
  // A lone 0xFF byte cannot occur in UTF-8, so the string cannot be turned into the JSON text that
  // the nested form needs. The value serializer is used directly here; it knows no field, so the
  // message names none.
  const OwnedValue value =
      OwnedValue::array({OwnedValue::pre_tok_str(PreTokenizedString{"\xff", {}})});
  Bytes out;
  BinaryValueSerializer serializer(out);
  const auto done = serializer.serialize_value(value.as_value());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().text(), "Failed to dump PreTokenizedString to json.");
}

// Every text the reader takes as UTF-8 is refused when written, naming its
// field, and the failed document leaves nothing in the block behind it.
TEST(BinaryFormTest, TextThatIsNotUtf8IsRefusedNamingItsField) {
  // 0xE9 opens a three-byte UTF-8 sequence that never continues. The values below place this text
  // directly, in an array, as an object key, deeper inside an object, in a pre-tokenized string
  // and in a facet segment.
  const std::string bad("caf\xe9", 4);
  const OwnedValue values[] = {
      OwnedValue::str(bad),
      OwnedValue::array({OwnedValue::i64(1), OwnedValue::str(bad)}),
      OwnedValue::object({{bad, OwnedValue::boolean(true)}}),
      OwnedValue::object({{"k", OwnedValue::array({OwnedValue::str(bad)})}}),
      OwnedValue::pre_tok_str(PreTokenizedString{bad, {}}),
      OwnedValue::facet(Facet::from_path({"a", bad})),
  };
  const schema::Schema schema = test_schema();
  for (const OwnedValue& value : values) {
    SCOPED_TRACE(value.debug_string());
    SkelvanDocument doc;
    // A good value comes before the bad one, so the check on `out` also covers the valid part of
    // the refused document.
    doc.add_text(Field(0), "fine");
    doc.add_field_value(Field(2), value);
    Bytes out = {0xAA};  // a document already in the block
    BinaryDocumentSerializer serializer(schema, out);
    const auto done = serializer.serialize_doc(doc);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind(), IoErrorKind::kInvalidInput);
    EXPECT_EQ(done.error().text(),
              "The field \"other\" holds text that is not valid UTF-8, which cannot be stored");
    EXPECT_EQ(out, Bytes{0xAA});
  }
  // An unstored field is never written, so its text is not looked at.
  SkelvanDocument unstored;
  unstored.add_text(Field(1), bad);
  EXPECT_EQ(serialize_doc(unstored), Bytes{0x80});
}

// The old form has no length, so the reader must stop right at the closing brace for field 2 to be
// read correctly. The typing shows in the result: "a" is 02:04:05 UTC once its +01:00 offset is
// taken off, "c" is too large for i64 and becomes u64, and "2024" is no full date and stays a
// string. Of the two "b" members the later one wins.
TEST(BinaryFormTest, LegacyJsonObjectsAreReadWithTheJsonTyping) {
  const std::string json =
      R"(  {"b": 1, "a": "2024-01-02T03:04:05+01:00", "c": 18446744073709551615,)"
      R"( "d": "1970-01-01T00:00:00.0000015Z", "e": [1.5, "2024"], "b": {"x": false}})";
  // Field 0 holds the old object form; field 2 follows right after its brace.
  const Bytes bytes = concat({{0x82, 0, 0, 0, 0, 0x08}, bytes_of(json), {2, 0, 0, 0, 0x09, 0x01}});
  const auto doc = deserialize_document(bytes);
  ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
  ASSERT_EQ(doc->len(), 2u);
  const OwnedValue expected = OwnedValue::object({
      {"a", OwnedValue::date(DateTime::from_timestamp_secs(1'704'161'045))},
      {"b", OwnedValue::object({{"x", OwnedValue::boolean(false)}})},
      {"c", OwnedValue::u64(std::numeric_limits<uint64_t>::max())},
      // Read back through the stored form: microseconds only.
      {"d", OwnedValue::date(DateTime::from_timestamp_nanos(1'000))},
      {"e", OwnedValue::array({OwnedValue::f64(1.5), OwnedValue::str("2024")})},
  });
  EXPECT_EQ(*doc->get_first(Field(0)), expected) << doc->get_first(Field(0))->debug_string();
  EXPECT_EQ(*doc->get_first(Field(2)), OwnedValue::boolean(true));
}

TEST(BinaryFormTest, BrokenLegacyJsonIsACustomError) {
  const Bytes bytes = concat({{0x08}, bytes_of(R"({"a": )")});
  const auto value = deserialize(bytes);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().kind(), DeserializeError::Kind::kCustom);
  // Checks just the position part of the message, because the rest is the JSON reader's own
  // wording.
  EXPECT_NE(value.error().to_string().find("at line 1 column"), std::string::npos)
      << value.error().to_string();

  // Well-formed JSON is not enough: the top level has to be an object.
  const auto not_an_object = deserialize(concat({{0x08}, bytes_of("[1]")}));
  ASSERT_FALSE(not_an_object.has_value());
  EXPECT_EQ(not_an_object.error().to_string(),
            "invalid type: sequence, expected a map at line 1 column 3");
}

}  // namespace
}  // namespace skelvan::document
