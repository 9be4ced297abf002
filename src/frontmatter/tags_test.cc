#include "frontmatter/tags.h"

#include <gtest/gtest.h>

namespace velmo::frontmatter {
namespace {

using Tags = std::vector<std::string>;

TEST(TagsTest, NormalizeTag) {
  const struct {
    std::string_view tag;
    std::string_view normal;
  } cases[] = {
      {"## A\xCC\x88rger", "\xC3\xA4rger"},                      // composed, then lower-cased
      {"  #Foo  Bar ", "foo  bar"},                              // inner white space stays
      {"# #x", "#x"},                                            // only the leading run of "#"
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                   // full case mapping of dotted I
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // final sigma
      {"\xE2\x80\x83tag\xC2\xA0", "tag"},                        // Unicode white space trimmed
      {"###", ""},
      {"c++/é", "c++/\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_tag(c.tag), c.normal) << c.tag;
}

// ASCII tags take a path of their own: each ASCII byte lowers as the whole
// mapping lowers it, and one character outside ASCII sends the whole tag
// through the full mapping.
TEST(TagsTest, NormalizeTagOfAsciiIsAsciiLowerCase) {
  std::string all, lowered;
  for (int b = 0x21; b < 0x7f; ++b) {
    if (b == '#') continue;
    all += static_cast<char>(b);
    lowered += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
  }
  EXPECT_EQ(normalize_tag("#" + all), lowered);
  EXPECT_EQ(normalize_tag("Work/\xCE\xA3\xCE\x91\xCE\xA3"), "work/\xCF\x83\xCE\xB1\xCF\x82");
}

TEST(TagsTest, CleanTags) {
  const struct {
    Tags requested;
    Tags kept;
  } cases[] = {
      {{"#Work", "work", "a   b", ""}, {"Work", "a b"}},
      {{"  ##  x\ny  ", "X Y"}, {"x y"}},
      {{"#", "  ", "\t\n"}, {}},
      {{"\xC3\x84rger", "A\xCC\x88rger", "#\xC3\xA4RGER"}, {"\xC3\x84rger"}},
      {{"b", "a", "B"}, {"b", "a"}},
      {{"2024", "true", "a #b"}, {"2024", "true", "a #b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_tags(c.requested), c.kept);
}

}  // namespace
}  // namespace velmo::frontmatter
