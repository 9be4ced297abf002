/*
 * Checks FindOpen's JSON form in both directions: the exact text written, a round trip through
 * from_json(), the input shapes it accepts and the reasons it gives for a refusal. The reading
 * tests go through tables of JSON text, parsed first, so each row is valid JSON and only its
 * shape, types or ranges are in question.
 */
#include "shell/find_open.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo::shell {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;

TEST(FindOpenTest, WritesEveryKeyInOrderAndReadsItBack) {
  const FindOpen full{"Inbox/a.md", 12, "- [ ] call Ann", true};
  EXPECT_EQ(full.to_json().dump(),
            R"({"path":"Inbox/a.md","line":12,"lineText":"- [ ] call Ann","newTab":true})");
  EXPECT_EQ(FindOpen::from_json(full.to_json()), full);

  // The absent values must be written as null and read back as empty optionals, not as 0 or an
  // empty string.
  const FindOpen bare{"b.md", std::nullopt, std::nullopt, false};
  EXPECT_EQ(bare.to_json().dump(), R"({"path":"b.md","line":null,"lineText":null,"newTab":false})");
  EXPECT_EQ(FindOpen::from_json(bare.to_json()), bare);
}

TEST(FindOpenTest, ReadsTheObjectWithOptionalKeysLeftOutOrTheArrayOfFour) {
  // A line of 0 is a value and must not be taken for an absent one. 4294967295 is the highest line
  // that fits in 32 bits.
  const std::pair<const char*, FindOpen> cases[] = {
      {R"({"path":"a.md","newTab":false})", {"a.md", std::nullopt, std::nullopt, false}},
      {R"({"newTab":true,"extra":[1],"path":"a.md","line":0})", {"a.md", 0, std::nullopt, true}},
      {R"({"path":"a.md","line":4294967295,"lineText":null,"newTab":true})",
       {"a.md", 4294967295u, std::nullopt, true}},
      {R"(["a.md", 3, "x", false])", {"a.md", 3, "x", false}},
      {R"(["a.md", null, null, true])", {"a.md", std::nullopt, std::nullopt, true}},
  };
  for (const auto& [text, expected] : cases) {
    auto read = FindOpen::from_json(Json::parse(text));
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error();
    EXPECT_EQ(*read, expected) << text;
  }
}

TEST(FindOpenTest, RefusesWhatIsMissingOrOfTheWrongTypeSayingWhich) {
  // The rows with a bad line cover a negative number, a fraction and 4294967296, one past the
  // highest value. Their expected text stops early because only a part of the message is matched.
  // In the array form a null path is present but of the wrong type, so it is not reported as
  // missing.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"newTab":true})", R"(missing required key "path")"},
      {R"({"path":"a.md"})", R"(missing required key "newTab")"},
      {R"({"path":5,"newTab":true})", R"(key "path": expected a string, found number)"},
      {R"({"path":"a","newTab":"yes"})", R"(key "newTab": expected a boolean, found string)"},
      {R"({"path":"a","newTab":true,"line":-1})", R"(key "line": expected an unsigned)"},
      {R"({"path":"a","newTab":true,"line":1.5})", R"(key "line": expected an unsigned)"},
      {R"({"path":"a","newTab":true,"line":4294967296})", R"(key "line": expected an unsigned)"},
      {R"({"path":"a","newTab":true,"lineText":7})", R"(key "lineText": expected a string)"},
      {R"(["a.md", 3, "x"])", "expected an array of 4 values, found 3"},
      {R"(["a.md", 3, "x", false, 1])", "expected an array of 4 values, found 5"},
      {R"([null, 3, "x", false])", R"(key "path": expected a string, found null)"},
      {R"("a.md")", "expected an object or an array of 4 values, found string"},
  };
  for (const auto& [text, reason] : cases) {
    auto read = FindOpen::from_json(Json::parse(text));
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_THAT(read.error(), HasSubstr(reason)) << text;
  }
}

}  // namespace
}  // namespace velmo::shell
