#include "vault/link_key.h"

#include <gtest/gtest.h>

#include <string>

#include "frontmatter/unicode_space.h"

namespace velmo::vault {
namespace {

TEST(LinkKeyTest, ComposesThenLowersEachCharacterAlone) {
  const struct {
    std::string_view text;
    std::string_view key;
  } cases[] = {
      {"Projects/Plan", "projects/plan"},
      {"", ""},
      {"Cafe\u0301", "caf\u00e9"},                   // decomposed e + acute composes
      {"CAF\u00c9", "caf\u00e9"},                    // composed upper case lowers
      {"\u0130stanbul", "i\u0307stanbul"},           // full mapping of dotted capital I
      {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c3"},  // no final-sigma context rule
      {"\u00c5ngstr\u00f6m/N\u00d6TE", "\u00e5ngstr\u00f6m/n\u00f6te"},
      {"A\xff"
       "B",
       "a\uFFFD"
       "b"},  // a bad byte reads as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(link_key(c.text), c.key) << c.text;
}

// A LinkKey is made inside the object only for ASCII texts up to its inline
// size; at and across that bound, and for any text leaving ASCII, it must
// give the very key link_key gives, and stay put while it lives.
TEST(LinkKeyTest, AnInlineKeyIsTheKeyAtAndAcrossItsSizeBound) {
  constexpr size_t kInline = LinkKey::kInlineBytes;
  const std::string long_ascii = std::string(kInline - 3, 'Q') + "/Ab";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"short ASCII", "Projects/Plan"},
      {"one byte below the bound", std::string(kInline - 1, 'Z')},
      {"at the bound", long_ascii},
      {"one byte past the bound", long_ascii + "C"},
      {"far past the bound", std::string(3 * kInline, 'M')},
      {"outside ASCII, short", "CAF\u00c9/Cafe\u0301"},
      {"outside ASCII at the bound's last byte", std::string(kInline - 2, 'A') + "\u00c9"},
      {"a bad byte", "A\xff"},
  };
  for (const auto& c : cases) {
    const LinkKey key(c.text);
    EXPECT_EQ(key.view(), link_key(c.text)) << c.name;
    std::string scratch(c.text.size() + 64, 'x');  // other memory taken meanwhile
    EXPECT_EQ(key.view(), link_key(c.text)) << c.name;
  }
}

// ASCII is tested eight bytes at a time and lowered by runs: every ASCII
// byte, and a character outside ASCII at each place across two words.
TEST(LinkKeyTest, AsciiLowersByteByByteWhereverTheTextLeavesAscii) {
  std::string all, all_lowered;
  for (int b = 0; b < 0x80; ++b) {
    const char c = static_cast<char>(b);
    all += c;
    all_lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  EXPECT_EQ(link_key(all), all_lowered);
  EXPECT_EQ(lower_case(all), all_lowered);
  // Every byte in every place of a word, and in the tail after the words.
  for (size_t shift = 1; shift < 8; ++shift) {
    const std::string lead(shift, 'Z'), lead_lowered(shift, 'z');
    EXPECT_EQ(link_key(lead + all), lead_lowered + all_lowered) << shift;
  }
  for (size_t at = 0; at <= 17; ++at) {
    std::string text(17, 'Q'), key(17, 'q');
    text.insert(at, "\u00c9");
    key.insert(at, "\u00e9");
    EXPECT_EQ(link_key(text), key) << at;
    EXPECT_EQ(lower_case(text), key) << at;
  }
}

TEST(LinkKeyTest, KeyOfAPathIsTheKeysOfItsComponents) {
  EXPECT_EQ(link_key("Cafe\u0301/\u00c9t\u00c9"),
            link_key("Cafe\u0301") + "/" + link_key("\u00c9t\u00c9"));
}

TEST(TrimWhiteSpaceTest, TrimsUnicodeWhiteSpaceOnly) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"  a b\t", "a b"},
      {"\u00a0\u3000Plan\u2003\n", "Plan"},
      {"\u200bx", "\u200bx"},  // zero-width space is not White_Space
      {" \xff ", "\xff"},
      {"   ", ""},
      {"", ""},
      {"Plan \u00a0\t\u2029 \r\n", "Plan"},  // spaces of one and several bytes in turn
      {"x\u00a0y", "x\u00a0y"},
      {"\u00e9", "\u00e9"},  // a character outside ASCII last, not a space
  };
  for (const auto& c : cases) EXPECT_EQ(frontmatter::trim(c.text), c.trimmed) << c.text;
  EXPECT_EQ(frontmatter::trim_start(" a "), "a ");
  EXPECT_EQ(frontmatter::trim_end(" a "), " a");
}

}  // namespace
}  // namespace velmo::vault
