/*
 * Pins the error texts and positions of the JSON readers, feeding them values parsed from short
 * literals. The scalar and unit-variant tests call the readers directly, while most record tests
 * go through read_abc, which runs read_record over kShape and gathers the members into an Abc. The
 * failure tables pair a text with its message, and for records also with the line and column the
 * error must point to.
 */
#include "skelvan/json/json_read.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace skelvan::json {
namespace {

JsonValue parse(std::string_view text) {
  auto doc = parse_json(text);
  // Not an ASSERT, since gtest's fatal assertions need a function returning void. The streamed
  // error() is evaluated only when the expectation fails, which is just when an error exists.
  EXPECT_TRUE(doc.has_value()) << doc.error().to_string();
  return doc.has_value() ? std::move(*doc) : JsonValue{};
}

TEST(JsonReadTest, DescribesEveryKindOfValue) {
  // The float 2.0 keeps its fraction, so a message tells it apart from the integer 2.
  const struct {
    std::string_view text;
    std::string_view description;
  } cases[] = {
      {"null", "null"},           {"true", "boolean `true`"},
      {"7", "integer `7`"},       {"-7", "integer `-7`"},
      {"1.5", "floating point `1.5`"}, {"2.0", "floating point `2.0`"},
      {R"("a\"b")", R"(string "a\"b")"}, {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(parse(c.text)), c.description);
  }
}

// The integer cases separate two failures: 1.0 is refused by kind although it is whole, while -1
// and one past the maximum are integers out of range.
TEST(JsonReadTest, ScalarReadersNameWhatTheyExpected) {
  EXPECT_EQ(read_bool(parse("1")).error().message(),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_string(parse("null")).error().message(),
            "invalid type: null, expected a string");
  EXPECT_EQ(read_u64(parse("-1")).error().message(),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_u64(parse("1.0")).error().message(),
            "invalid type: floating point `1.0`, expected u64");
  EXPECT_EQ(read_u32(parse("4294967296")).error().message(),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_i64(parse("9223372036854775808")).error().message(),
            "invalid value: integer `9223372036854775808`, expected i64");
  // The limits themselves must be accepted, so an off-by-one in a range check shows here:
  // 4294967295 passes where 4294967296 above fails.
  EXPECT_EQ(*read_u64(parse("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(*read_u32(parse("4294967295")), UINT32_MAX);
  EXPECT_EQ(*read_i64(parse("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(*read_u64(parse("-0")), 0u);
}

constexpr std::array<std::string_view, 3> kRecords = {"basic", "freq", "position"};

TEST(JsonReadTest, UnitVariantsAsStringsOrSingleKeyObjects) {
  EXPECT_EQ(*read_unit_variant(parse(R"("freq")"), kRecords), 1u);
  EXPECT_EQ(*read_unit_variant(parse(R"({"position": null})"), kRecords), 2u);
  EXPECT_EQ(*read_unit_variant(parse(R"({"basic": {}})"), kRecords), 0u);
  // The empty object and the two-key one fail alike on member count, before any key is looked up.
  // In the last row the key is found first, so the error concerns the payload.
  const struct {
    std::string_view text;
    std::string_view message;
  } failures[] = {
      {R"("Freq")", "unknown variant `Freq`, expected one of `basic`, `freq`, `position`"},
      {R"({"x": null})", "unknown variant `x`, expected one of `basic`, `freq`, `position`"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"basic": null, "freq": null})", "invalid value: map, expected map with a single key"},
      {R"({"basic": 1})", "invalid type: integer `1`, expected unit variant"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(read_unit_variant(parse(f.text), kRecords).error().message(), f.message);
  }
}

TEST(JsonReadTest, UnknownVariantListsOneTwoOrManyNames) {
  constexpr std::array<std::string_view, 1> one = {"a"};
  constexpr std::array<std::string_view, 2> two = {"none", "lz4"};
  EXPECT_EQ(unknown_variant("x", one, {}).message(), "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", two, {}).message(),
            "unknown variant `x`, expected `none` or `lz4`");
}

// A record of three members; only the first and the last are required.
constexpr std::array<RecordMember, 3> kMembers = {{{"a", true}, {"b", false}, {"c", true}}};
constexpr RecordShape kShape{"struct Abc", kMembers};

// Optionals tell a member that was not delivered from one read as false.
struct Abc {
  std::optional<bool> a, b, c;
};

JsonResult<Abc> read_abc(const JsonValue& value) {
  Abc abc;
  // The index is the declared one from kMembers, for the object and the array form alike, so
  // mapping 0, 1 and 2 to a, b and c must follow that order.
  auto present = read_record(value, kShape, [&](size_t i, const JsonValue& v) -> JsonResult<void> {
    auto b = read_bool(v);
    if (!b) return std::unexpected(b.error());
    (i == 0 ? abc.a : i == 1 ? abc.b : abc.c) = *b;
    return {};
  });
  if (!present) return std::unexpected(present.error());
  return abc;
}

TEST(JsonReadTest, RecordsAsObjectsInAnyOrderSkippingUnknownKeys) {
  // The value of x would fail read_bool, so success shows that the callback is not called for an
  // unknown key.
  const auto abc = read_abc(parse(R"({"c": false, "x": [1, {}], "a": true})"));
  ASSERT_TRUE(abc.has_value()) << abc.error().to_string();
  EXPECT_EQ(abc->a, true);
  EXPECT_EQ(abc->b, std::nullopt);
  EXPECT_EQ(abc->c, false);
}

TEST(JsonReadTest, RecordsAsArraysInDeclaredOrder) {
  const auto abc = read_abc(parse("[true, false, true]"));
  ASSERT_TRUE(abc.has_value()) << abc.error().to_string();
  EXPECT_EQ(abc->b, false);
  EXPECT_EQ(abc->c, true);
}

TEST(JsonReadTest, RecordErrors) {
  // The first row lacks both a and c and names a, the first declared; column 11 is the closing
  // brace. A duplicate points at the end of the second key, column 15. In the fourth row the value
  // 1 at column 18 fails before the second c is reached, and [1] likewise reports its element
  // before its length.
  const struct {
    std::string_view text;
    std::string_view message;
    TextPosition at;
  } cases[] = {
      {R"({"b": true})", "missing field `a`", {1, 11}},
      {R"({"a": true})", "missing field `c`", {1, 11}},
      {R"({"a": true, "a": false, "c": 1})", "duplicate field `a`", {1, 15}},
      {R"({"a": true, "c": 1, "c": 1})", "invalid type: integer `1`, expected a boolean", {1, 18}},
      {"[true]", "invalid length 1, expected struct Abc with 3 elements", {1, 6}},
      {"[true, true, true, true]", "invalid length 4, expected struct Abc with 3 elements", {1, 24}},
      {"[]", "invalid length 0, expected struct Abc with 3 elements", {1, 2}},
      {"[1]", "invalid type: integer `1`, expected a boolean", {1, 2}},
      {R"("abc")", R"(invalid type: string "abc", expected struct Abc)", {1, 5}},
      {"null", "invalid type: null, expected struct Abc", {1, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto abc = read_abc(parse(c.text));
    ASSERT_FALSE(abc.has_value());
    EXPECT_EQ(abc.error().message(), c.message);
    EXPECT_EQ(abc.error().line(), c.at.line);
    EXPECT_EQ(abc.error().column(), c.at.column);
  }
}

TEST(JsonReadTest, ArrayFormCanBeRefused) {
  // With arrays refused, read_record falls through to its final invalid_type return, so the
  // callback that accepts everything is not reached.
  constexpr RecordShape object_only{"struct Entry", kMembers, /*accepts_array=*/false};
  const auto present =
      read_record(parse("[true, true, true]"), object_only,
                  [](size_t, const JsonValue&) -> JsonResult<void> { return {}; });
  ASSERT_FALSE(present.has_value());
  EXPECT_EQ(present.error().message(), "invalid type: sequence, expected struct Entry");
}

TEST(JsonReadTest, SingularElementCount) {
  // Static because the constexpr shape keeps a span pointing at it, and a constant may hold only
  // addresses of static storage.
  static constexpr std::array<RecordMember, 1> one = {{{"stored", true}}};
  constexpr RecordShape shape{"struct FacetOptions", one};
  const auto present = read_record(parse("[]"), shape,
                                   [](size_t, const JsonValue&) -> JsonResult<void> { return {}; });
  EXPECT_EQ(present.error().message(), "invalid length 0, expected struct FacetOptions with 1 element");
}

}  // namespace
}  // namespace skelvan::json
