/*
 * Checks the JSON and debug forms of Version against literal text, then reads the JSON back from
 * accepted and refused inputs. Each input must first parse as JSON, so a refusal is known to come
 * from version_from_json and not from the parser.
 */
#include "skelvan/error/version.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "skelvan/json/json_text.h"

namespace skelvan {
namespace {

TEST(VersionTest, EngineVersionWritesCompactlyInDeclaredOrder) {
  EXPECT_EQ(json::to_compact_json(version_to_json(kVersion)),
            R"({"major":0,"minor":22,"patch":1,"index_format_version":6})");
  EXPECT_EQ(kVersion.debug_string(),
            "Version { major: 0, minor: 22, patch: 1, index_format_version: 6 }");
}

TEST(VersionTest, ReadsObjectsInAnyOrderAndArrays) {
  // All three spell the same version. The second shuffles the members and adds an unknown one,
  // which must be skipped; the third relies on position alone.
  const char* texts[] = {
      R"({"major":0,"minor":22,"patch":1,"index_format_version":6})",
      R"({"index_format_version":6,"patch":1,"extra":[1],"minor":22,"major":0})",
      "[0, 22, 1, 6]",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const auto doc = json::parse_json(text);
    ASSERT_TRUE(doc.has_value());
    const auto version = version_from_json(*doc);
    ASSERT_TRUE(version.has_value()) << version.error().to_string();
    EXPECT_EQ(*version, kVersion);
  }
}

TEST(VersionTest, RefusesOtherShapes) {
  // The cases fail at different points: array length, value type, an absent member, and a number
  // read_u32 refuses, whose error the callback passes up.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"[0, 22, 1]", "invalid length 3, expected struct Version with 4 elements"},
      {"\"0.22.1\"", R"(invalid type: string "0.22.1", expected struct Version)"},
      {R"({"major":0,"minor":22,"patch":1})", "missing field `index_format_version`"},
      {R"({"major":0,"minor":-1,"patch":1,"index_format_version":6})",
       "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto doc = json::parse_json(c.text);
    ASSERT_TRUE(doc.has_value());
    const auto version = version_from_json(*doc);
    ASSERT_FALSE(version.has_value());
    EXPECT_EQ(version.error().message(), c.message);
  }
}

}  // namespace
}  // namespace skelvan
