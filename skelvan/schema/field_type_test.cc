/*
 * Checks the type codes, the options records, what FieldType derives from them, the debug strings
 * and the field name rule. The larger tests walk a table of literal expectations, so a new case is
 * usually one more row. Options are assembled with setters, with `|` and flags, or with the
 * positional helper numeric(), then wrapped by FieldType's factory functions before the derived
 * answers are compared.
 */
#include "skelvan/schema/field_type.h"

#include <gtest/gtest.h>

#include "skelvan/schema/field_entry.h"

namespace skelvan::schema {
namespace {

using Fast = FastFieldTextOptions;

// The codes are spelled out in hex instead of being read from the enum, so changing an
// enumerator's letter fails here. Such a change would alter the bytes written inside terms.
TEST(TypeTest, CodesAreTheTenLetters) {
  const struct {
    Type type;
    uint8_t code;
    std::string_view name;
  } cases[] = {
      {Type::kStr, 0x73, "Str"},     {Type::kU64, 0x75, "U64"},     {Type::kI64, 0x69, "I64"},
      {Type::kF64, 0x66, "F64"},     {Type::kBool, 0x6F, "Bool"},   {Type::kDate, 0x64, "Date"},
      {Type::kFacet, 0x68, "Facet"}, {Type::kBytes, 0x62, "Bytes"}, {Type::kJson, 0x6A, "Json"},
      {Type::kIpAddr, 0x70, "IpAddr"},
  };
  int valid = 0;
  // An int counter can reach 256 and end the loop, where a uint8_t would wrap from 255 to 0. A
  // count of ten, together with the ten distinct codes accepted below, shows that no other byte is
  // taken.
  for (int code = 0; code < 256; ++code) valid += type_from_code(code).has_value() ? 1 : 0;
  EXPECT_EQ(valid, 10);
  for (const auto& c : cases) {
    EXPECT_EQ(type_code(c.type), c.code);
    EXPECT_EQ(type_from_code(c.code), c.type);
    EXPECT_EQ(debug_name(c.type), c.name);
  }
}

// The order of the operands decides only when both name a tokenizer: t1 | t2 gives t1. Otherwise a
// named tokenizer beats a plain flag on either side, and two plain flags combine as a logical or.
TEST(FastFieldTextOptionsTest, Combination) {
  const struct {
    Fast left, right, result;
  } cases[] = {
      {Fast::is_enabled(true), Fast::enabled_with_tokenizer("t"), Fast::enabled_with_tokenizer("t")},
      {Fast::enabled_with_tokenizer("t1"), Fast::enabled_with_tokenizer("t2"),
       Fast::enabled_with_tokenizer("t1")},
      {Fast::enabled_with_tokenizer("t"), Fast::is_enabled(false), Fast::enabled_with_tokenizer("t")},
      {Fast::is_enabled(false), Fast::is_enabled(false), Fast::is_enabled(false)},
      {Fast::is_enabled(false), Fast::is_enabled(true), Fast::is_enabled(true)},
      {Fast::is_enabled(true), Fast::is_enabled(false), Fast::is_enabled(true)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.left | c.right, c.result) << c.left.debug_string() << " | " << c.right.debug_string();
  }
  // Naming a tokenizer makes a different value from merely being enabled, even when the name is
  // "raw".
  EXPECT_NE(Fast::is_enabled(true), Fast::enabled_with_tokenizer("raw"));
  EXPECT_TRUE(Fast::enabled_with_tokenizer("raw").is_fast());
  EXPECT_FALSE(Fast().is_fast());
}

// The left indexing has field norms and tokenizer a, the right has no norms and tokenizer b.
// Merging member by member could mix the two, so the test requires the left one unchanged, while
// coerce is still picked up from the right.
TEST(TextOptionsTest, CombinationKeepsTheLeftIndexingWhole) {
  const TextOptions left = TextOptions{}.set_indexing_options(
      TextFieldIndexing{}.set_tokenizer("a").set_record_option(IndexRecordOption::kWithFreqs));
  TextOptions right = TextOptions{}.set_indexing_options(TextFieldIndexing{}.set_tokenizer("b"));
  right.indexing->fieldnorms = false;
  right.coerce = true;
  const TextOptions both = left | right;
  EXPECT_EQ(both.indexing, left.indexing);
  EXPECT_TRUE(both.coerce);
  // With no indexing on the left there is nothing to keep, so the right one is taken over.
  const TextOptions only_right = TextOptions{} | right;
  EXPECT_EQ(only_right.indexing, right.indexing);
}

// kKeywordText supplies the indexing, while kStored and kFast each switch on one property and
// leave that indexing alone.
TEST(TextOptionsTest, FlagsAndKeywordText) {
  const TextOptions keyword = kKeywordText | kStored | kFast;
  ASSERT_TRUE(keyword.indexing.has_value());
  EXPECT_EQ(keyword.indexing->tokenizer.name(), "raw");
  EXPECT_EQ(keyword.indexing->record, IndexRecordOption::kBasic);
  EXPECT_TRUE(keyword.indexing->fieldnorms);
  EXPECT_TRUE(keyword.stored);
  // kFast enables the fast column without naming a tokenizer; the "raw" of the indexing does not
  // carry over to it.
  EXPECT_EQ(keyword.fast, Fast::is_enabled(true));
  EXPECT_FALSE(keyword.coerce);

  const TextOptions stored_only = TextOptions{} | SchemaFlagList(kStored);
  EXPECT_FALSE(stored_only.indexing.has_value());
  EXPECT_TRUE(stored_only.stored);
  EXPECT_FALSE(stored_only.fast.is_fast());
  // Converting a flag list and applying its flags to default options must agree, and an empty list
  // must change nothing.
  EXPECT_EQ((kStored | kFast).to_text_options(), TextOptions{} | kStored | kFast);
  EXPECT_EQ(SchemaFlagList().to_text_options(), TextOptions{});
}

// The arguments follow the member order of NumericOptions, with coerce fixed at false:
// numeric(false, true, true, false) has norms and fast set but is neither indexed nor stored.
// Since all are bools, reordering the struct would still compile and change what the calls mean.
NumericOptions numeric(bool indexed, bool fieldnorms, bool fast, bool stored) {
  return NumericOptions{indexed, fieldnorms, fast, stored, false};
}

// The rows concentrate on answers that differ from the raw flags, such as norms without indexing,
// or facets that are indexed and fast without any flag saying so.
TEST(FieldTypeTest, DerivedPropertiesByType) {
  const TextOptions indexed_text = TextOptions{}.set_indexing_options(
      TextFieldIndexing{}.set_record_option(IndexRecordOption::kWithFreqsAndPositions));
  // Copied from the indexed text options so that the two text rows differ in field norms alone.
  TextOptions no_norms = indexed_text;
  no_norms.indexing->fieldnorms = false;
  JsonObjectOptions json;
  // This indexing keeps its default field norms, yet the JSON row expects none: has_fieldnorms()
  // must not read them for JSON.
  json.indexing = TextFieldIndexing{}.set_record_option(IndexRecordOption::kWithFreqs);
  json.fast = Fast::enabled_with_tokenizer("raw");

  struct Case {
    std::string_view label;
    FieldType type;
    // The expected flags run indexed, stored, fast, fieldnorms, which is not the order of any
    // options record used in the rows.
    bool indexed, stored, fast, fieldnorms;
    std::optional<IndexRecordOption> record;
    Type value_type;
  };
  // Each options record is filled in its own member order. BytesOptions{false, true, false, true}
  // sets norms and stored, so without indexing only stored shows. IpAddrOptions{true, false, true,
  // true} begins with fast, so it is fast, indexed and has norms, but is not stored.
  const Case cases[] = {
      {"text indexed", FieldType::str(indexed_text), true, false, false, true,
       IndexRecordOption::kWithFreqsAndPositions, Type::kStr},
      {"text without norms", FieldType::str(no_norms), true, false, false, false,
       IndexRecordOption::kWithFreqsAndPositions, Type::kStr},
      {"text stored only", FieldType::str(TextOptions{} | kStored), false, true, false, false,
       std::nullopt, Type::kStr},
      {"u64 norms need indexing", FieldType::u64(numeric(false, true, true, false)), false, false,
       true, false, std::nullopt, Type::kU64},
      {"i64", FieldType::i64(numeric(true, true, false, true)), true, true, false, true,
       IndexRecordOption::kBasic, Type::kI64},
      {"f64", FieldType::f64(numeric(true, false, false, false)), true, false, false, false,
       IndexRecordOption::kBasic, Type::kF64},
      {"bool", FieldType::boolean(numeric(true, true, true, true)), true, true, true, true,
       IndexRecordOption::kBasic, Type::kBool},
      {"facet always indexed and fast", FieldType::facet(FacetOptions{false}), true, false, true,
       false, IndexRecordOption::kBasic, Type::kFacet},
      {"bytes", FieldType::bytes(BytesOptions{false, true, false, true}), false, true, false, false,
       std::nullopt, Type::kBytes},
      {"json never has norms", FieldType::json_object(json), true, false, true, false,
       IndexRecordOption::kWithFreqs, Type::kJson},
      {"ip", FieldType::ip_addr(IpAddrOptions{true, false, true, true}), true, false, true, true,
       IndexRecordOption::kBasic, Type::kIpAddr},
  };
  for (const auto& c : cases) {
    // Adds the row's label to any failure below, since the expectations themselves do not say
    // which row they belong to.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.type.is_indexed(), c.indexed);
    EXPECT_EQ(c.type.is_stored(), c.stored);
    EXPECT_EQ(c.type.is_fast(), c.fast);
    EXPECT_EQ(c.type.has_fieldnorms(), c.fieldnorms);
    EXPECT_EQ(c.type.index_record_option(), c.record);
    EXPECT_EQ(c.type.value_type(), c.value_type);
  }
}

// U64, I64, F64 and Bool all hold NumericOptions, so equal options are not enough: the variant's
// comparison looks at the alternative's index first, which keeps a u64 field apart from an i64
// field with the same flags.
TEST(FieldTypeTest, VariantsWithEqualOptionsDiffer) {
  const NumericOptions o = numeric(true, true, true, true);
  EXPECT_NE(FieldType::u64(o), FieldType::i64(o));
  EXPECT_EQ(FieldType::u64(o), FieldType::u64(o));
  EXPECT_NE(FieldType::u64(o), FieldType::u64(numeric(true, true, true, false)));
  EXPECT_NE(FieldType::boolean(o).numeric_options(), nullptr);
  EXPECT_EQ(FieldType::boolean(o).text_options(), nullptr);
  EXPECT_EQ(FieldType::boolean(o).json_type_name(), "bool");
}

// The strings are compared whole, so member order counts: the IP record starts with fast, the
// numeric one with indexed. An absent indexing prints as None and a present one inside Some(...).
TEST(FieldTypeTest, DebugForms) {
  EXPECT_EQ(FieldEntry::new_text("hash", TextOptions{} | kStored).debug_string(),
            "FieldEntry { name: \"hash\", field_type: Str(TextOptions { indexing: None, stored: "
            "true, fast: IsEnabled(false), coerce: false }) }");
  EXPECT_EQ(FieldType::str(kKeywordText | kFast).debug_string(),
            "Str(TextOptions { indexing: Some(TextFieldIndexing { record: Basic, fieldnorms: true, "
            "tokenizer: TokenizerName(\"raw\") }), stored: false, fast: IsEnabled(true), coerce: "
            "false })");
  EXPECT_EQ(FieldType::facet(FacetOptions{true}).debug_string(),
            "Facet(FacetOptions { stored: true })");
  EXPECT_EQ(Fast::enabled_with_tokenizer("raw").debug_string(),
            "EnabledWithTokenizer { with_tokenizer: TokenizerName(\"raw\") }");
  EXPECT_EQ(FieldType::ip_addr(IpAddrOptions{true, false, false, false}).debug_string(),
            "IpAddr(IpAddrOptions { fast: true, stored: false, indexed: false, fieldnorms: false })");
  EXPECT_EQ(FieldType::i64(numeric(true, false, true, true)).debug_string(),
            "I64(NumericOptions { indexed: true, fieldnorms: false, fast: true, stored: true, "
            "coerce: false })");
}

// Dots, blanks, backslashes and a later '-' are accepted; the empty name and a leading '-' are
// not. Because a.b is a valid name, a dot in a query text may belong to the field name itself.
TEST(FieldEntryTest, NameRule) {
  for (const std::string_view name : {".a", "a-", "a b", "a.b", "a\\b", "x"}) {
    EXPECT_TRUE(is_valid_field_name(name)) << name;
  }
  EXPECT_FALSE(is_valid_field_name(""));
  EXPECT_FALSE(is_valid_field_name("-a"));
}

// An invalid name ends the process instead of returning an error, so EXPECT_DEATH runs each
// statement in a child process and matches its error output against the text.
TEST(FieldEntryDeathTest, InvalidNamesStopTheProgram) {
  EXPECT_DEATH(FieldEntry::new_text("", TextOptions{}), "must not be empty");
  EXPECT_DEATH(FieldEntry::new_u64("-x", NumericOptions{}), "must not start with '-'");
}

}  // namespace
}  // namespace skelvan::schema
