/*
 * Checks the JSON form of schemas in both directions. Table-driven cases build entries in code,
 * compare the text they write with literal JSON, and read that text back to an equal entry.
 * Further cases feed the reader shorter or alternative spellings and compare the result with
 * options built by hand, and a long table of malformed schemas pins the exact error messages. The
 * last cases cover date precision given before the type and the line and column carried by an
 * error. Single entries go through read_entry, whole schemas through parse_schema_json.
 */
#include "skelvan/schema/schema_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "skelvan/json/json_text.h"

namespace skelvan::schema {
namespace {

using ordered_json = nlohmann::ordered_json;

// Parses one entry object and reports a failure with the text that caused it. The checks are
// EXPECT because ASSERT returns without a value and so works only in functions returning void.
FieldEntry read_entry(std::string_view text) {
  const auto value = json::parse_json(text);
  // The streamed operand is evaluated only when the check fails, so error() is not called on a
  // good value.
  EXPECT_TRUE(value.has_value()) << value.error().to_string();
  auto entry = field_entry_from_json(*value);
  EXPECT_TRUE(entry.has_value()) << text << ": " << entry.error().to_string();
  // A non-void helper must return something after a failed EXPECT; the nameless facet entry stands
  // in, and the test is already marked as failed.
  return entry.has_value() ? std::move(*entry) : FieldEntry("", FieldType::facet({}));
}

// The examples of the written form, entry by entry: the entry built in code
// writes exactly these members in this order, and the text reads back to it.
TEST(SchemaJsonTest, WrittenEntriesMatchTheDocumentedExamples) {
  // The text cases cover a field with the raw tokenizer, one with positions and one without
  // indexing, whose "indexing" member is left out altogether. The i64 case has indexed true and
  // fieldnorms false, a pair that must be written out since the reader would otherwise take true.
  const struct {
    FieldEntry entry;
    std::string_view text;
  } cases[] = {
      {FieldEntry::new_text("path", kKeywordText | kStored | kFast),
       R"({"name": "path", "type": "text", "options": {"indexing": {"record": "basic", "fieldnorms": true, "tokenizer": "raw"}, "stored": true, "fast": true}})"},
      {FieldEntry::new_text("filename",
                            TextOptions{}.set_indexing_options(
                                TextFieldIndexing{}
                                    .set_tokenizer("velmo_filename")
                                    .set_record_option(IndexRecordOption::kWithFreqsAndPositions))),
       R"({"name": "filename", "type": "text", "options": {"indexing": {"record": "position", "fieldnorms": true, "tokenizer": "velmo_filename"}, "stored": false, "fast": false}})"},
      {FieldEntry::new_text("hash", TextOptions{} | kStored),
       R"({"name": "hash", "type": "text", "options": {"stored": true, "fast": false}})"},
      {FieldEntry::new_i64("modified_at", NumericOptions{true, false, true, true, false}),
       R"({"name": "modified_at", "type": "i64", "options": {"indexed": true, "fieldnorms": false, "fast": true, "stored": true}})"},
      {FieldEntry::new_facet("tags", FacetOptions{true}),
       R"({"name": "tags", "type": "facet", "options": {"stored": true}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.name());
    // The expected text is parsed and written again to drop its spaces. ordered_json keeps the
    // member order, whereas plain nlohmann::json would sort the keys and hide a wrong order.
    EXPECT_EQ(json::to_compact_json(field_entry_to_json(c.entry)),
              json::to_compact_json(ordered_json::parse(c.text)));
    // The read starts from the documented text, not from the output just compared, so the reader
    // is tested on its own.
    EXPECT_EQ(read_entry(c.text), c.entry);
  }
}

// The expected strings are already compact, so member order, null and left-out members are
// compared byte for byte. "coerce" shows up only in the two cases that set it.
TEST(SchemaJsonTest, WritesEveryTypeWithItsMembersInDeclaredOrder) {
  TextOptions coerced = TextOptions{} | kStored;
  coerced.coerce = true;
  coerced.fast = FastFieldTextOptions::enabled_with_tokenizer("lower");
  JsonObjectOptions json_plain;
  json_plain.stored = true;
  // set_indexing_options leaves json_plain unindexed, so the first JSON case can expect
  // "indexing": null while the second expects the default indexing object.
  JsonObjectOptions json_indexed = json_plain.set_indexing_options(TextFieldIndexing{});
  json_indexed.expand_dots_enabled = true;
  const struct {
    FieldEntry entry;
    std::string_view written;
  } cases[] = {
      {FieldEntry::new_text("t", coerced),
       R"({"name":"t","type":"text","options":{"stored":true,"fast":{"with_tokenizer":"lower"},"coerce":true}})"},
      {FieldEntry::new_u64("u", NumericOptions{false, false, false, false, true}),
       R"({"name":"u","type":"u64","options":{"indexed":false,"fieldnorms":false,"fast":false,"stored":false,"coerce":true}})"},
      {FieldEntry::new_f64("f", NumericOptions{true, true, false, false, false}),
       R"({"name":"f","type":"f64","options":{"indexed":true,"fieldnorms":true,"fast":false,"stored":false}})"},
      {FieldEntry::new_bool("b", NumericOptions{}),
       R"({"name":"b","type":"bool","options":{"indexed":false,"fieldnorms":false,"fast":false,"stored":false}})"},
      {FieldEntry::new_date("d",
                            DateOptions{true, false, true, true, DateTimePrecision::kMilliseconds}),
       R"({"name":"d","type":"date","options":{"indexed":true,"fieldnorms":false,"fast":true,"stored":true,"precision":"milliseconds"}})"},
      {FieldEntry::new_bytes("y", BytesOptions{true, false, false, true}),
       R"({"name":"y","type":"bytes","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true}})"},
      {FieldEntry::new_ip_addr("ip", IpAddrOptions{true, false, true, false}),
       R"({"name":"ip","type":"ip_addr","options":{"fast":true,"stored":false,"indexed":true,"fieldnorms":false}})"},
      {FieldEntry::new_json("j", json_plain),
       R"({"name":"j","type":"json_object","options":{"stored":true,"indexing":null,"fast":false,"expand_dots_enabled":false}})"},
      {FieldEntry::new_json("k", json_indexed),
       R"({"name":"k","type":"json_object","options":{"stored":true,"indexing":{"record":"basic","fieldnorms":true,"tokenizer":"default"},"fast":false,"expand_dots_enabled":true}})"},
  };
  // Collects the same entries into one schema; their names must differ because the builder stops
  // the program on a repeat.
  SchemaBuilder builder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.name());
    EXPECT_EQ(json::to_compact_json(field_entry_to_json(c.entry)), c.written);
    EXPECT_EQ(read_entry(c.written), c.entry);
    builder.add_field(c.entry);
  }
  // The whole schema survives a round trip through its indented text.
  const Schema schema = std::move(builder).build();
  const auto reread = parse_schema_json(json::to_indented_json(schema_to_json(schema)));
  // ASSERT rather than EXPECT, because the next line dereferences reread.
  ASSERT_TRUE(reread.has_value()) << reread.error().to_string();
  EXPECT_EQ(*reread, schema);
}

// Pins the layout of the indented text: two spaces for each level, a line for each member, and no
// newline after the closing bracket.
TEST(SchemaJsonTest, IndentedLayout) {
  SchemaBuilder builder;
  builder.add_field(FieldEntry::new_facet("tags", FacetOptions{true}));
  EXPECT_EQ(json::to_indented_json(schema_to_json(std::move(builder).build())),
            "[\n"
            "  {\n"
            "    \"name\": \"tags\",\n"
            "    \"type\": \"facet\",\n"
            "    \"options\": {\n"
            "      \"stored\": true\n"
            "    }\n"
            "  }\n"
            "]");
  EXPECT_EQ(json::to_indented_json(schema_to_json(Schema())), "[]");
}

// The numeric braces below hold indexed, fieldnorms, fast, stored and coerce, in that order; the
// bytes braces hold the first four.
TEST(SchemaJsonTest, MissingMembersTakeTheirDefaults) {
  // The lambda returns by value, since the entry it reads is a temporary and a reference into it
  // would dangle.
  const auto type_of = [](std::string_view text) { return read_entry(text).field_type(); };
  EXPECT_EQ(type_of(R"({"name":"a","type":"text","options":{}})"), FieldType::str(TextOptions{}));
  // Null and a missing member give the same unindexed field, but the empty object below does not:
  // it turns indexing on with the defaults.
  EXPECT_EQ(type_of(R"({"name":"a","type":"text","options":{"indexing":null}})"),
            FieldType::str(TextOptions{}));
  EXPECT_EQ(type_of(R"({"name":"a","type":"text","options":{"indexing":{}}})"),
            FieldType::str(TextOptions{}.set_indexing_options(TextFieldIndexing{})));
  // No "fieldnorms", so it follows "indexed" and the second value is true.
  EXPECT_EQ(type_of(R"({"name":"a","type":"u64","options":{"indexed":true,"stored":false}})"),
            FieldType::u64(NumericOptions{true, true, false, false, false}));
  EXPECT_EQ(
      type_of(
          R"({"name":"a","type":"i64","options":{"indexed":false,"fieldnorms":null,"stored":true}})"),
      FieldType::i64(NumericOptions{false, false, false, true, false}));
  // "fieldnorms" is given because dates require it; it stays false beside indexed true. Fast falls
  // back to false and precision to seconds.
  EXPECT_EQ(
      type_of(
          R"({"name":"a","type":"date","options":{"indexed":true,"fieldnorms":false,"stored":true}})"),
      FieldType::date(DateOptions{true, false, false, true, DateTimePrecision::kSeconds}));
  // Bytes share the numeric rule: fieldnorms is missing and becomes true, as indexed is.
  EXPECT_EQ(
      type_of(
          R"({"name":"a","type":"bytes","options":{"indexed":true,"fast":false,"stored":false}})"),
      FieldType::bytes(BytesOptions{true, true, false, false}));
  EXPECT_EQ(type_of(R"({"name":"a","type":"json_object","options":{"stored":true,"fast":false}})"),
            FieldType::json_object(JsonObjectOptions{true, std::nullopt, {}, false}));
  EXPECT_EQ(
      type_of(R"({"name":"a","type":"text","options":{"fast":{"with_tokenizer":"raw","x":1}}})"),
      FieldType::str(TextOptions{std::nullopt, false,
                                 FastFieldTextOptions::enabled_with_tokenizer("raw"), false}));
}

TEST(SchemaJsonTest, AlternativeForms) {
  const auto type_of = [](std::string_view text) { return read_entry(text).field_type(); };
  // Keys in any order; unknown keys skipped.
  EXPECT_EQ(read_entry(R"({"options":{"stored":true},"extra":[1],"type":"facet","name":"tags"})"),
            FieldEntry::new_facet("tags", FacetOptions{true}));
  // The type and enumerations as one-key objects.
  EXPECT_EQ(type_of(R"({"name":"a","type":{"text":null},"options":{}})"),
            FieldType::str(TextOptions{}));
  EXPECT_EQ(type_of(R"({"name":"a","type":{"facet":{}},"options":{"stored":false}})"),
            FieldType::facet(FacetOptions{false}));
  EXPECT_EQ(
      type_of(R"({"name":"a","type":"text","options":{"indexing":{"record":{"freq":null}}}})"),
      FieldType::str(TextOptions{}.set_indexing_options(
          TextFieldIndexing{}.set_record_option(IndexRecordOption::kWithFreqs))));
  // Options and the indexing object as arrays of their values.
  EXPECT_EQ(type_of(R"({"name":"a","type":"text","options":[["position",false,"raw"],true]})"),
            FieldType::str(TextOptions{TextFieldIndexing{IndexRecordOption::kWithFreqsAndPositions,
                                                         false, TokenizerName("raw")},
                                       true, FastFieldTextOptions(), false}));
  // The null at index 1 takes its value from index 0, giving fieldnorms true, and the array may
  // end before the optional "coerce".
  EXPECT_EQ(type_of(R"({"name":"a","type":"u64","options":[true,null,true,true]})"),
            FieldType::u64(NumericOptions{true, true, true, true, false}));
  // All five places are filled. Leaving out a middle value would shift the later ones, so fast has
  // to be given to reach precision.
  EXPECT_EQ(type_of(R"({"name":"a","type":"date","options":[true,true,false,true,"nanoseconds"]})"),
            FieldType::date(DateOptions{true, true, false, true, DateTimePrecision::kNanoseconds}));
  // The places mean fast, stored, indexed and fieldnorms, which is not the order used by the
  // numeric, date and bytes arrays.
  EXPECT_EQ(type_of(R"({"name":"a","type":"ip_addr","options":[true,false,true,false]})"),
            FieldType::ip_addr(IpAddrOptions{true, false, true, false}));
  EXPECT_EQ(type_of(R"({"name":"a","type":"facet","options":[true]})"),
            FieldType::facet(FacetOptions{true}));
  // Names are taken as they are.
  EXPECT_EQ(read_entry(R"({"name":"-x","type":"facet","options":{"stored":true}})").name(), "-x");
  // Even an empty name passes, because field_entry_from_json checks only that it is a string.
  EXPECT_EQ(read_entry(R"({"name":"","type":"facet","options":{"stored":true}})").name(), "");
}

// Shared by the two cases with an unknown type name. The names appear in the order of
// kFieldTypeJsonNames, so adding or moving a type changes this text.
constexpr std::string_view kTypeList =
    "one of `text`, `u64`, `i64`, `f64`, `bool`, `date`, `facet`, `bytes`, `json_object`, "
    "`ip_addr`";

// Each case is a schema array or a value refused in place of one. Some rows show which of two
// faults is reported: [1, 2, 3, 4] as indexing fails on the value 1, while ["basic", true, "raw",
// "x"] has three good values and fails on its length. A precision of 0 is refused here because
// "type" comes first.
TEST(SchemaJsonTest, ErrorTexts) {
  // Several unsuitable "fast" values share this text, since read_fast replaces the inner error
  // with one message.
  const std::string untagged =
      "data did not match any variant of untagged enum FastFieldTextOptions";
  // message is a std::string rather than a view because two rows build theirs by concatenation,
  // and a view of that temporary would dangle.
  const struct {
    std::string text;  // the whole "schema" value
    std::string message;
  } cases[] = {
      {"{}", "invalid type: map, expected struct Schema"},
      {"null", "invalid type: null, expected struct Schema"},
      {R"([["a","text",{}]])", "invalid type: sequence, expected struct FieldEntry"},
      {R"([{"type":"text","options":{}}])", "missing field `name`"},
      {R"([{}])", "missing field `name`"},
      {R"([{"name":"a"}])", "missing field `type`"},
      {R"([{"name":"a","type":"text"}])", "missing field `options`"},
      {R"([{"name":"a","name":"b","type":"text","options":{}}])", "duplicate field `name`"},
      {R"([{"name":"a","type":"txt","options":{}}])",
       "unknown variant `txt`, expected " + std::string(kTypeList)},
      {R"([{"name":"a","type":{"Text":null},"options":{}}])",
       "unknown variant `Text`, expected " + std::string(kTypeList)},
      {R"([{"name":"a","type":5,"options":{}}])",
       "invalid type: integer `5`, expected string or map"},
      {R"([{"name":"a","type":{"text":null,"u64":null},"options":{}}])",
       "invalid value: map, expected map with a single key"},
      {R"([{"name":"a","type":{},"options":{}}])",
       "invalid value: map, expected map with a single key"},
      {R"([{"name":5,"type":"text","options":{}}])",
       "invalid type: integer `5`, expected a string"},
      {R"([{"name":"a","type":"text","options":5}])",
       "invalid type: integer `5`, expected struct TextOptions"},
      {R"([{"name":"a","type":"text","options":{"stored":null}}])",
       "invalid type: null, expected a boolean"},
      {R"([{"name":"a","type":"text","options":{"stored":true,"stored":true}}])",
       "duplicate field `stored`"},
      {R"([{"name":"a","type":"text","options":{"indexing":{"record":"Basic"}}}])",
       "unknown variant `Basic`, expected one of `basic`, `freq`, `position`"},
      {R"([{"name":"a","type":"text","options":{"indexing":{"record":1}}}])",
       "invalid type: integer `1`, expected string or map"},
      {R"([{"name":"a","type":"text","options":{"indexing":{"tokenizer":null}}}])",
       "invalid type: null, expected a string"},
      {R"([{"name":"a","type":"text","options":{"indexing":{"fieldnorms":true,"fieldnorms":true}}}])",
       "duplicate field `fieldnorms`"},
      {R"([{"name":"a","type":"text","options":{"indexing":[1,2,3,4]}}])",
       "invalid type: integer `1`, expected string or map"},
      {R"([{"name":"a","type":"text","options":{"indexing":["basic",true,"raw","x"]}}])",
       "invalid length 4, expected struct TextFieldIndexing with 3 elements"},
      {R"([{"name":"a","type":"text","options":{"fast":1}}])", untagged},
      {R"([{"name":"a","type":"text","options":{"fast":"yes"}}])", untagged},
      {R"([{"name":"a","type":"text","options":{"fast":null}}])", untagged},
      {R"([{"name":"a","type":"text","options":{"fast":{}}}])", untagged},
      {R"([{"name":"a","type":"text","options":{"fast":{"with_tokenizer":5}}}])", untagged},
      {R"([{"name":"a","type":"text","options":{"fast":["raw"]}}])", untagged},
      {R"([{"name":"a","type":"u64","options":{"stored":true}}])", "missing field `indexed`"},
      {R"([{"name":"a","type":"u64","options":{}}])", "missing field `indexed`"},
      {R"([{"name":"a","type":"i64","options":{"indexed":true}}])", "missing field `stored`"},
      {R"([{"name":"a","type":"bool","options":[true]}])",
       "invalid length 1, expected struct NumericOptionsDeser with 5 elements"},
      {R"([{"name":"a","type":"f64","options":[true,true,true,true,true,true]}])",
       "invalid length 6, expected struct NumericOptionsDeser with 5 elements"},
      {R"([{"name":"a","type":"u64","options":"x"}])",
       R"(invalid type: string "x", expected struct NumericOptionsDeser)"},
      {R"([{"name":"a","type":"date","options":{"indexed":true,"stored":true}}])",
       "missing field `fieldnorms`"},
      {R"([{"name":"a","type":"date","options":{"indexed":true,"fieldnorms":null,"stored":true}}])",
       "invalid type: null, expected a boolean"},
      {R"([{"name":"a","type":"date","options":[true,true]}])",
       "invalid length 2, expected struct DateOptions with 5 elements"},
      {R"([{"name":"a","type":"date","options":{"indexed":true,"fieldnorms":true,"stored":true,"precision":"secs"}}])",
       "unknown variant `secs`, expected one of `seconds`, `milliseconds`, `microseconds`, "
       "`nanoseconds`"},
      {R"([{"name":"a","type":"date","options":{"indexed":true,"fieldnorms":true,"stored":true,"precision":0}}])",
       "invalid type: integer `0`, expected string or map"},
      {R"([{"name":"a","type":"facet","options":{}}])", "missing field `stored`"},
      {R"([{"name":"a","type":"facet","options":[]}])",
       "invalid length 0, expected struct FacetOptions with 1 element"},
      {R"([{"name":"a","type":"bytes","options":{"indexed":true,"stored":true}}])",
       "missing field `fast`"},
      {R"([{"name":"a","type":"bytes","options":[true]}])",
       "invalid length 1, expected struct BytesOptionsDeser with 4 elements"},
      {R"([{"name":"a","type":"ip_addr","options":{"indexed":true,"fieldnorms":true}}])",
       "missing field `fast`"},
      {R"([{"name":"a","type":"ip_addr","options":{"fast":true,"stored":true,"fieldnorms":true}}])",
       "missing field `indexed`"},
      {R"([{"name":"a","type":"ip_addr","options":{"fast":true,"stored":true,"indexed":true}}])",
       "missing field `fieldnorms`"},
      {R"([{"name":"a","type":"ip_addr","options":[true,true,true]}])",
       "invalid length 3, expected struct IpAddrOptions with 4 elements"},
      {R"([{"name":"a","type":"json_object","options":{"stored":true}}])", "missing field `fast`"},
      {R"([{"name":"a","type":"json_object","options":[true]}])",
       "invalid length 1, expected struct JsonObjectOptions with 4 elements"},
      {R"([{"name":"a","type":"json_object","options":{"stored":true,"fast":false,"indexing":5}}])",
       "invalid type: integer `5`, expected struct TextFieldIndexing"},
      {R"([{"name":"a","type":"facet","options":{"stored":true}},{"name":"a","type":"facet","options":{"stored":false}}])",
       "Field already exists in schema a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto schema = parse_schema_json(c.text);
    // Stops the test here if the text was accepted, since error() below needs a failed result.
    ASSERT_FALSE(schema.has_value());
    EXPECT_EQ(schema.error().message(), c.message);
  }
}

// Options given before "type" are held until the type is known; in that form
// a precision may also be its variant index.
TEST(SchemaJsonTest, DatePrecisionByIndexInOptionsBeforeTheType) {
  // Index 2 is the third precision counted from zero, which is microseconds. It is accepted
  // because "options" stands before "type"; the same member after "type" is an error.
  const auto schema = parse_schema_json(
      R"([{"name":"d","options":{"indexed":true,"fieldnorms":true,"stored":true,"precision":2},"type":"date"}])");
  ASSERT_TRUE(schema.has_value()) << schema.error().message();
  const DateOptions* options = schema->entry(Field(0)).field_type().date_options();
  // date_options() gives a pointer, and the next line would read through null if the field were
  // not a date.
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->precision, common::DateTimePrecision::kMicroseconds);

  // Names still work in this order: read_precision sends anything but an unsigned number to the
  // name reader.
  const auto named = parse_schema_json(
      R"([{"name":"d","options":{"indexed":true,"fieldnorms":true,"stored":true,"precision":"nanoseconds"},"type":"date"}])");
  ASSERT_TRUE(named.has_value()) << named.error().message();

  // 4 is the first index past the last precision, nanoseconds at 3, so the range check answers
  // instead of the type check.
  const auto past = parse_schema_json(
      R"([{"name":"d","options":{"indexed":true,"fieldnorms":true,"stored":true,"precision":4},"type":"date"}])");
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().message(),
            "invalid value: integer `4`, expected variant index 0 <= i < 4");
}

// A missing member has no place of its own, so the error points to the end of the object that
// lacks it.
TEST(SchemaJsonTest, ErrorsCarryTheirPlaceInTheText) {
  const std::string text =
      "[\n"
      "  {\n"
      "    \"name\": \"a\",\n"
      "    \"type\": \"u64\",\n"
      "    \"options\": {\"stored\": true}\n"
      "  }\n"
      "]";
  const auto schema = parse_schema_json(text);
  ASSERT_FALSE(schema.has_value());
  EXPECT_EQ(schema.error().message(), "missing field `indexed`");
  EXPECT_EQ(schema.error().line(), 5u);
  EXPECT_EQ(schema.error().column(), 31u);  // the closing brace of "options"
  EXPECT_EQ(schema.error().debug_string(),
            "Error(\"missing field `indexed`\", line: 5, column: 31)");
}

}  // namespace
}  // namespace skelvan::schema
