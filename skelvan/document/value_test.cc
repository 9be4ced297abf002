/*
 * Tests the conversion of JSON text into values, the key order of objects, the debug text, the
 * borrowed view and copying. Expected values are built with the factories and compared with the
 * deep operator==, which looks at the kind as well as the payload, so I64(5) and U64(5) would not
 * match.
 */
#include "skelvan/document/value.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "skelvan/json/json_value.h"

namespace skelvan::document {
namespace {

using Kind = OwnedValue::Kind;

// Parses the text, then converts the tree. The returned value owns its payload, so it stays valid
// after the parsed tree is gone. The streamed error text is evaluated only when the check fails.
OwnedValue from_json_text(std::string_view text) {
  auto parsed = json::parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << parsed.error().to_string();
  return OwnedValue::from_json(*parsed);
}

// The integer rows sit on both sides of each limit: 2^63 - 1 is the last I64, 2^63 the first U64,
// 2^64 - 1 the last U64, and 2^64 becomes F64. A double holds 2^64 exactly, so that row can
// compare for equality.
TEST(OwnedValueTest, JsonScalarsConvertByNumberClassAndDateShape) {
  // Seconds since 1970 for 02:04:05 UTC: 1704067200 for the start of 2024, plus 86400 for one day,
  // plus 7445. The row with 03:04:05+01:00 names the same instant, one hour ahead of UTC.
  const int64_t k2024_01_02T02_04_05 = 1'704'161'045;
  const struct {
    const char* json;
    OwnedValue expected;
  } cases[] = {
      {"5", OwnedValue::i64(5)},
      {"0", OwnedValue::i64(0)},
      {"9223372036854775807", OwnedValue::i64(std::numeric_limits<int64_t>::max())},
      {"9223372036854775808", OwnedValue::u64(uint64_t{1} << 63)},
      {"18446744073709551615", OwnedValue::u64(std::numeric_limits<uint64_t>::max())},
      {"18446744073709551616", OwnedValue::f64(18446744073709551616.0)},
      {"-3", OwnedValue::i64(-3)},
      {"1.5", OwnedValue::f64(1.5)},
      {"1.0", OwnedValue::f64(1.0)},
      {"1e3", OwnedValue::f64(1000.0)},
      {"true", OwnedValue::boolean(true)},
      {"null", OwnedValue()},
      {R"("2024-01-02T03:04:05+01:00")",
       OwnedValue::date(DateTime::from_timestamp_secs(k2024_01_02T02_04_05))},
      {R"("2024-01-02T02:04:05.5Z")", OwnedValue::date(DateTime::from_timestamp_nanos(
                                          k2024_01_02T02_04_05 * 1'000'000'000 + 500'000'000))},
      // Digits alone are no date-time.
      {R"("2024")", OwnedValue::str("2024")},
      {R"("")", OwnedValue::str("")},
      // Only texts starting with a digit are tried.
      {R"("T2024-01-02T03:04:05Z")", OwnedValue::str("T2024-01-02T03:04:05Z")},
      {R"(" 2024-01-02T03:04:05Z")", OwnedValue::str(" 2024-01-02T03:04:05Z")},
      // Instants a nanosecond count cannot hold stay text.
      {R"("9999-12-31T23:59:59Z")", OwnedValue::str("9999-12-31T23:59:59Z")},
      {R"("1000-01-01T00:00:00Z")", OwnedValue::str("1000-01-01T00:00:00Z")},
  };
  for (const auto& c : cases) {
    // Adds the JSON text of the row to a failure message, as all rows share the same check.
    SCOPED_TRACE(c.json);
    const OwnedValue got = from_json_text(c.json);
    EXPECT_EQ(got, c.expected) << got.debug_string();
  }
}

TEST(OwnedValueTest, JsonContainersConvertRecursivelyAndObjectsKeepTheLastOfAKey) {
  const OwnedValue value =
      from_json_text(R"({"b": [1, "x", {"z": null}], "a": true, "b": -1, "c": {}})");
  // Stops the test on a wrong kind, because as_object would throw std::bad_variant_access.
  ASSERT_EQ(value.kind(), Kind::kObject);
  const auto& entries = value.as_object();
  // An ASSERT again, so that the indexing below never runs past the end.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first, "a");
  EXPECT_EQ(entries[1].first, "b");
  // The earlier "b" held an array; the later -1 replaces it whole, with no merging.
  EXPECT_EQ(entries[1].second, OwnedValue::i64(-1));
  EXPECT_EQ(entries[2].first, "c");
  // An empty JSON object stays an Object without entries and does not turn into Null.
  EXPECT_EQ(entries[2].second, OwnedValue::object({}));

  // The nested array above was lost to the repeated key, so nested conversion gets a text of its
  // own here.
  const OwnedValue array = from_json_text(R"([1, "x", {"z": null}, []])");
  EXPECT_EQ(array,
            OwnedValue::array({OwnedValue::i64(1), OwnedValue::str("x"),
                               OwnedValue::object({{"z", OwnedValue()}}), OwnedValue::array({})}));
}

// The first bytes are 0x42 for "B", 0x62 for "b" and 0xC3 for the last key. Compared as signed
// chars, 0xC3 would be negative and sort before the letters; the empty key comes first as a prefix
// of all others.
TEST(OwnedValueTest, ObjectsSortKeysByteWise) {
  const OwnedValue value = OwnedValue::object({{"\xc3\xa9", OwnedValue::i64(1)},
                                               {"b", OwnedValue::i64(2)},
                                               {"B", OwnedValue::i64(3)},
                                               {"", OwnedValue::i64(4)}});
  std::vector<std::string> keys;
  for (const auto& [key, v] : value.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "b", "\xc3\xa9"}));
}

TEST(OwnedValueTest, DebugForms) {
  // One token is enough for the debug form to show the text, the token list and the fields of a
  // token.
  PreTokenizedString pre_tok{"a", {tokenizer::Token{0, 1, 0, "a", 1}}};
  const struct {
    OwnedValue value;
    const char* debug;
  } cases[] = {
      {OwnedValue(), "Null"},
      {OwnedValue::str("h\"i"), R"(Str("h\"i"))"},
      {OwnedValue::u64(5), "U64(5)"},
      {OwnedValue::i64(-5), "I64(-5)"},
      {OwnedValue::f64(1.0), "F64(1.0)"},
      {OwnedValue::boolean(true), "Bool(true)"},
      {OwnedValue::date(DateTime::from_timestamp_nanos(1'500'000'000)),
       "Date(1970-01-01T00:00:01.5Z)"},
      {OwnedValue::facet(Facet::from_path({"a", "b"})), "Facet(Facet(/a/b))"},
      {OwnedValue::bytes({1, 2}), "Bytes([1, 2])"},
      {OwnedValue::array({OwnedValue::i64(1), OwnedValue()}), "Array([I64(1), Null])"},
      {OwnedValue::object({{"a", OwnedValue::boolean(true)}}), R"(Object({"a": Bool(true)}))"},
      {OwnedValue::ip_addr(schema::ipv4_mapped(1, 2, 3, 4)), "IpAddr(::ffff:1.2.3.4)"},
      {OwnedValue::pre_tok_str(pre_tok),
       R"(PreTokStr(PreTokenizedString { text: "a", tokens: [Token { offset_from: 0, offset_to: 1, position: 0, text: "a", position_length: 1 }] }))"},
  };
  // The expected texts are raw strings, so the backslash in the Str row is part of the output.
  for (const auto& c : cases) EXPECT_EQ(c.value.debug_string(), c.debug);
}

// Addresses are compared rather than contents, since a copy would have equal contents and pass
// unnoticed. The values are named locals because the views borrow from them.
TEST(OwnedValueTest, BorrowedViewPointsIntoTheValue) {
  const OwnedValue text = OwnedValue::str("hello");
  const BorrowedValue view = text.as_value();
  ASSERT_EQ(view.kind(), BorrowedValue::Kind::kLeaf);
  const auto* slice = std::get_if<std::string_view>(&view.leaf());
  ASSERT_NE(slice, nullptr);
  EXPECT_EQ(slice->data(), text.as_str().data());  // no copy

  const OwnedValue facet = OwnedValue::facet(Facet::from_path({"x"}));
  EXPECT_EQ(std::get<const Facet*>(facet.as_value().leaf()), &facet.as_facet());

  const OwnedValue array = OwnedValue::array({OwnedValue::i64(1), OwnedValue::boolean(false)});
  ASSERT_EQ(array.as_value().kind(), BorrowedValue::Kind::kArray);
  EXPECT_EQ(array.as_value().array().data(), array.as_array().data());

  const OwnedValue object = OwnedValue::object({{"k", OwnedValue::u64(1)}});
  ASSERT_EQ(object.as_value().kind(), BorrowedValue::Kind::kObject);
  EXPECT_EQ(object.as_value().object()[0].first, "k");

  // Each leaf variant maps to the leaf of the same name.
  EXPECT_EQ(OwnedValue().as_value().leaf().index(), 0u);
  // std::get throws if the leaf holds another alternative, so a U64 seen as an I64 would fail even
  // with an equal number. The temporary value and its view live until the end of the statement,
  // long enough for the comparison.
  EXPECT_EQ(std::get<uint64_t>(OwnedValue::u64(7).as_value().leaf()), 7u);
  EXPECT_EQ(std::get<int64_t>(OwnedValue::i64(-7).as_value().leaf()), -7);
  EXPECT_EQ(std::get<bool>(OwnedValue::boolean(true).as_value().leaf()), true);
  EXPECT_EQ(
      std::get<Ipv6Address>(OwnedValue::ip_addr(schema::ipv4_mapped(1, 2, 3, 4)).as_value().leaf()),
      schema::ipv4_mapped(1, 2, 3, 4));
}

TEST(OwnedValueTest, CopiesAreDeep) {
  OwnedValue original = OwnedValue::array({OwnedValue::str("a")});
  const OwnedValue copy = original;
  // Assigning a scalar destroys the original's array; a copy that shared its elements would show
  // it.
  original = OwnedValue::i64(1);
  EXPECT_EQ(copy, OwnedValue::array({OwnedValue::str("a")}));
}

}  // namespace
}  // namespace skelvan::document
