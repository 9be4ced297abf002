/*
 * Feeds literal texts to parse_json and parse_json_object_prefix and compares the resulting
 * values, or the error's message and position, with expected ones. Where members or items are
 * read, success is asserted first, and the spans point into the parsed value, which must outlive
 * them. Lines and columns count from 1, with column 0 for empty text. The last test builds a
 * JsonError directly, without the parser.
 */
#include "skelvan/json/json_value.h"

#include <string>

#include <gtest/gtest.h>

namespace skelvan::json {
namespace {

using Kind = JsonValue::Kind;

TEST(JsonValueTest, KeepsNumberClassesAndDuplicateMembersInOrder) {
  // The last number is 2^64, one more than uint64_t holds, so it becomes a float instead of
  // failing. The second "a" must stay at index 3 and not replace the first.
  const auto doc = parse_json(R"({"a": 5, "b": -5, "c": 5.0, "a": 1e3, "d": 18446744073709551616})");
  ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
  const auto members = doc->members();
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[0].key, "a");
  EXPECT_EQ(members[0].value.kind(), Kind::kUnsigned);
  EXPECT_EQ(members[0].value.unsigned_value(), 5u);
  EXPECT_EQ(members[1].value.kind(), Kind::kSigned);
  EXPECT_EQ(members[1].value.signed_value(), -5);
  EXPECT_EQ(members[2].value.kind(), Kind::kFloat);
  EXPECT_EQ(members[3].key, "a");
  EXPECT_EQ(members[3].value.kind(), Kind::kFloat);
  EXPECT_EQ(members[4].value.kind(), Kind::kFloat);  // beyond u64
}

TEST(JsonValueTest, PositionsNameTheLastCharacterOfEachValue) {
  const std::string text = "{\n  \"name\": \"tags\",\n  \"n\": [12, true, null],\n  \"o\": {}\n}";
  const auto doc = parse_json(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
  const auto members = doc->members();
  EXPECT_EQ(members[0].key_end, (TextPosition{2, 8}));
  EXPECT_EQ(members[0].value.end(), (TextPosition{2, 16}));
  const auto items = members[1].value.items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].end(), (TextPosition{3, 10}));  // the 2 of 12
  EXPECT_EQ(items[1].end(), (TextPosition{3, 16}));
  EXPECT_EQ(items[2].end(), (TextPosition{3, 22}));
  EXPECT_EQ(members[1].value.end(), (TextPosition{3, 23}));
  EXPECT_EQ(members[2].value.end(), (TextPosition{4, 9}));
  EXPECT_EQ(doc->end(), (TextPosition{5, 1}));
}

TEST(JsonValueTest, ANumberAtTheVeryEndIsPositionedOnItsLastDigit) {
  const auto doc = parse_json("  42");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->end(), (TextPosition{1, 4}));
  // A number has no closing character: only the blank shows that 42 is over, yet the position must
  // stay on the 2.
  const auto spaced = parse_json("42 \n");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(spaced->end(), (TextPosition{1, 2}));
}

TEST(JsonValueTest, RefusesBrokenText) {
  // A wrong character is reported at its own column, such as the ] of [tru] at 5. Text that stops
  // short is reported at its last character, or at column 0 when empty.
  const struct {
    std::string text;
    std::string message_start;
    TextPosition at;
  } cases[] = {
      {"{} x", "trailing characters", {1, 4}},
      {"[1] [2]", "trailing characters", {1, 5}},
      {"", "syntax error", {1, 0}},
      {"[1,\n2", "syntax error", {2, 1}},
      {"{\"a\" 1}", "syntax error", {1, 6}},
      {"[tru]", "syntax error", {1, 5}},
      {"\"a\xFF\"", "syntax error", {1, 3}},
      {"// c\n1", "syntax error", {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto doc = parse_json(c.text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_TRUE(doc.error().message().starts_with(c.message_start)) << doc.error().message();
    EXPECT_EQ(doc.error().line(), c.at.line);
    EXPECT_EQ(doc.error().column(), c.at.column);
  }
}

TEST(JsonValueTest, LimitsNestingDepth) {
  const std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(parse_json(ok).has_value());
  const std::string deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  // Each bracket is one level and one column, so the 129th is refused at column 129.
  const auto doc = parse_json(deep);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().message(), "recursion limit exceeded");
  EXPECT_EQ(doc.error().column(), static_cast<uint32_t>(kMaxJsonDepth + 1));
}

TEST(JsonValueTest, WhitespaceAroundTheValueIsAllowed) {
  const auto doc = parse_json(" \t\r\n\"x\" \r\n\t");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->string_value(), "x");
}

TEST(JsonValueTest, ObjectPrefixStopsRightAfterTheClosingBrace) {
  // The brace inside the string must not close the object. Two blanks and 22 bytes of object make
  // consumed 24, so the rest starts at the tab.
  const std::string text = " \n{\"a\": [1, {\"b\": \"}\"}]}\x09garbage{";
  const auto prefix = parse_json_object_prefix(text);
  ASSERT_TRUE(prefix.has_value()) << prefix.error().to_string();
  EXPECT_EQ(text.substr(prefix->consumed), "\x09garbage{");
  ASSERT_EQ(prefix->object.members().size(), 1u);
  EXPECT_EQ(prefix->object.members()[0].key, "a");

  const auto exact = parse_json_object_prefix("{}");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->consumed, 2u);

  const auto array = parse_json_object_prefix("[1] ");
  ASSERT_FALSE(array.has_value());
  EXPECT_EQ(array.error().to_string(),
            "invalid type: sequence, expected a map at line 1 column 3");
  EXPECT_FALSE(parse_json_object_prefix("{\"a\": ").has_value());
  EXPECT_FALSE(parse_json_object_prefix("").has_value());
  // The outer object takes a level too, so the last of the 128 brackets is level 129. The limit is
  // reported although the text is also unfinished.
  const std::string deep = "{\"a\":" + std::string(kMaxJsonDepth, '[');
  const auto too_deep = parse_json_object_prefix(deep);
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().message(), "recursion limit exceeded");
}

TEST(JsonErrorTest, DisplayAndDebugForms) {
  const JsonError e("missing field `stored`", TextPosition{3, 7});
  EXPECT_EQ(e.to_string(), "missing field `stored` at line 3 column 7");
  EXPECT_EQ(e.debug_string(), R"(Error("missing field `stored`", line: 3, column: 7))");
}

}  // namespace
}  // namespace skelvan::json
