/*
 * Pins the edge cases of the path helpers that work on text alone: empty parts, runs of slashes,
 * control bytes, and map lookup through StringHash.
 */
#include "pathtext/path_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace velmo::pathtext {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::string_view_literals;

// The empty text separates the two functions most sharply: one empty part against no parts.
TEST(PathTextTest, SplittingKeepsOrDropsEmptyParts) {
  const struct {
    std::string_view text;
    std::vector<std::string_view> all;
    std::vector<std::string_view> non_empty;
  } cases[] = {
      {"", {""}, {}},
      {"a", {"a"}, {"a"}},
      {"a/b", {"a", "b"}, {"a", "b"}},
      {"a//b/", {"a", "", "b", ""}, {"a", "b"}},
      {"/a", {"", "a"}, {"a"}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(split_at_slash(c.text), ElementsAreArray(c.all)) << c.text;
    EXPECT_THAT(non_empty_parts(c.text), ElementsAreArray(c.non_empty)) << c.text;
  }
}

TEST(PathTextTest, TrimSlashes) {
  EXPECT_EQ(trim_slashes("/a/b//"), "a/b");
  EXPECT_EQ(trim_slashes("a"), "a");
  EXPECT_EQ(trim_slashes("///"), "");
}

TEST(PathTextTest, LastComponent) {
  EXPECT_EQ(last_component("a/b/c.md"), "c.md");
  EXPECT_EQ(last_component("c.md"), "c.md");
  // A trailing slash leaves nothing after it, so the answer is empty and not "a".
  EXPECT_EQ(last_component("a/"), "");
  EXPECT_EQ(last_component(""), "");
  EXPECT_EQ(last_component("/x"), "x");
  // A slash far from the end, past what one vector of bytes holds.
  EXPECT_EQ(last_component("a/" + std::string(100, 'n') + ".md"), std::string(100, 'n') + ".md");
}

TEST(PathTextTest, ControlCharacters) {
  // The sv suffix keeps the literal's full length; a view made from a plain "a\0b" would end at
  // the NUL.
  for (std::string_view bad : {"a\0b"sv, "\0"sv, "tab\there"sv, "line\n"sv, "\x1f"sv}) {
    EXPECT_TRUE(has_control_character(bad)) << bad;
  }
  // Bytes of 0x80 and above must pass, or names in UTF-8 would be refused.
  for (std::string_view fine : {""sv, "a b"sv, "\x7f"sv, "caf\xc3\xa9"sv, "\xff"sv}) {
    EXPECT_FALSE(has_control_character(fine)) << fine;
  }
}

TEST(PathTextTest, MapsKeyedByStringsAreSearchedWithViews) {
  // Both the hash and the comparison must be transparent: with the default
  // std::equal_to<std::string>, find would not accept a string_view.
  std::unordered_map<std::string, int, StringHash, std::equal_to<>> map{{"a/b", 1}};
  EXPECT_EQ(map.find(std::string_view("a/b"))->second, 1);
  EXPECT_EQ(map.find(std::string_view("a")), map.end());
}

}  // namespace
}  // namespace velmo::pathtext
