/*
 * Checks how a path is cut into name, stem and extension, and how UTF-8 is validated and repaired.
 * The path cases feed the name found by the first step into the other two, as a caller would. The
 * UTF-8 cases run the validator and the lossy copy on the same bytes.
 */
#include "vault/path_parts.h"

#include <gtest/gtest.h>

namespace velmo::vault {
namespace {

TEST(PathPartsTest, FileNameStemAndExtension) {
  const struct {
    std::string_view path;
    std::optional<std::string_view> name, ext;
    std::string_view stem;
  } cases[] = {
      {"a/b.md", "b.md", "md", "b"},
      {"a/b.", "b.", "", "b"},
      {"a/.bashrc", ".bashrc", std::nullopt, ".bashrc"},
      {"a/b.tar.gz", "b.tar.gz", "gz", "b.tar"},
      {"a/b/", "b", std::nullopt, "b"},
      {"a/.", "a", std::nullopt, "a"},
      {"noext", "noext", std::nullopt, "noext"},
      {"a/..", std::nullopt, std::nullopt, ""},
      {"/", std::nullopt, std::nullopt, ""},
      {"", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
    // Without a name there is nothing to split, so the ext and stem of those rows are placeholders
    // that are not compared.
    if (c.name) {
      EXPECT_EQ(extension(*c.name), c.ext) << c.path;
      EXPECT_EQ(file_stem(*c.name), c.stem) << c.path;
    }
  }
}

TEST(PathPartsTest, LossyUtf8ReplacesIllFormedSequences) {
  const struct {
    std::string_view in;
    std::string_view out;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b", false},
      {"\xE2\x82", "\xEF\xBF\xBD", false},           // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
  };
  // After 0xED a second byte may be at most 0x9F, so 0xA0 does not join it and the surrogate's
  // three bytes become three replacements. 0xE2 0x82 is a valid beginning, so it becomes one.
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.valid);
  }
  // ASCII is checked a word at a time: a character outside it, whole or
  // cut short, at every place of two words.
  for (size_t at = 0; at <= 16; ++at) {
    // At 16 the insertion is an append, and the sequence lies in the tail of fewer than eight
    // bytes that is checked singly.
    std::string whole(16, 'a'), cut(16, 'a'), stray(16, 'a');
    whole.insert(at, "\xE2\x80\x99");
    cut.insert(at, "\xE2\x80");
    stray.insert(at, "\x80");
    EXPECT_TRUE(is_valid_utf8(whole)) << at;
    EXPECT_FALSE(is_valid_utf8(cut)) << at;
    EXPECT_FALSE(is_valid_utf8(stray)) << at;
  }
}

}  // namespace
}  // namespace velmo::vault
