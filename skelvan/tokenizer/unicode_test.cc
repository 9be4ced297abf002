/*
 * Holds the character services to two references. Lower-casing and white space are compared with
 * ICU across the code point range, while classification, decoding and trimming run on tables of
 * chosen edge cases. The expected lower-case text is encoded with the library's own append_utf8,
 * so that comparison is about the mapping and not about the encoding.
 */
#include "skelvan/tokenizer/unicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <string_view>
#include <utility>
#include <vector>

namespace skelvan::tokenizer {
namespace {

// The database's full lower-case mapping of `c` alone, without language
// rules, as UTF-8.
std::string icu_full_lowercase(UChar32 c) {
  UChar in[2];
  int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, c);
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t out_len = u_strToLower(out, 8, in, in_len, "", &status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::string utf8;
  // One character can map to several: U+0130 comes back as two units, i and U+0307, so the result
  // is walked to its end.
  for (int32_t i = 0; i < out_len;) {
    UChar32 d;
    U16_NEXT(out, i, out_len, d);
    append_utf8(static_cast<char32_t>(d), utf8);
  }
  return utf8;
}

TEST(UnicodeTest, LowercaseMatchesTheFullMappingOfEveryCharacter) {
  std::string ours;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not scalar values, which append_utf8 requires, and have no well-formed UTF-8.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    ours.clear();
    append_lowercase(static_cast<char32_t>(c), ours);
    ASSERT_EQ(ours, icu_full_lowercase(c)) << std::hex << c;
  }
}

TEST(UnicodeTest, AlphanumericClass) {
  struct Case {
    char32_t c;
    bool word;
  };
  // Being a combining mark does not decide the class: U+0345 counts because it is Alphabetic,
  // U+0301 does not. U+00B2, U+2167 and U+0663 count through the categories No, Nl and Nd.
  const Case cases[] = {
      {U'a', true},    {U'Z', true},    {U'0', true},          {U'_', false},    {U' ', false},
      {0x00E9, true},  {0x00B2, true},  {0x00BD, true},        {0x2167, true},   {0x0663, true},
      {0x00B7, false}, {0x2013, false}, {0x00A0, false},       {0x1F600, false}, {0x65E5, true},
      {0x0345, true},  {0x0301, false}, {kInvalidChar, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_alphanumeric(c.c), c.word) << std::hex << static_cast<uint32_t>(c.c);
  }
}

TEST(UnicodeTest, DecodingNeverPassesTheText) {
  struct Case {
    std::string text;
    char32_t c;
    size_t width;
  };
  // An ill-formed sequence has width 1 even where its first bytes fit: after E2 82 fails at byte
  // 0, a scan goes on at 82.
  const Case cases[] = {
      {"a", U'a', 1},
      {"\u00e9", 0xE9, 2},
      {"\u20ac", 0x20AC, 3},
      {"\U0001F600", 0x1F600, 4},
      {"\xc3", kInvalidChar, 1},              // truncated
      {"\xe2\x82", kInvalidChar, 1},          // truncated
      {"\x80", kInvalidChar, 1},              // stray continuation
      {"\xc0\xaf", kInvalidChar, 1},          // overlong
      {"\xe0\x80\xaf", kInvalidChar, 1},      // overlong
      {"\xed\xa0\x80", kInvalidChar, 1},      // surrogate
      {"\xf4\x90\x80\x80", kInvalidChar, 1},  // above U+10FFFF
      {"\xff", kInvalidChar, 1},
  };
  for (const Case& c : cases) {
    char32_t got;
    EXPECT_EQ(decode_utf8(c.text, 0, got), c.width) << c.text;
    EXPECT_EQ(got, c.c) << c.text;
  }
}

TEST(UnicodeTest, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c))))
        << static_cast<uint32_t>(c);
  }
  EXPECT_FALSE(is_white_space(kInvalidChar));
}

TEST(UnicodeTest, TrimWhiteSpaceKeepsEverythingBetweenTheEnds) {
  // In the last case the bare A0 byte is not U+00A0, whose UTF-8 is C2 A0, so trimming stops at it
  // and the inner spaces stay.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"", ""},
      {" \t\n", ""},
      {" a b ", "a b"},
      {"\u00A0\u3000caf\u00E9\u2029\u0085", "caf\u00E9"},
      {"\u00E9", "\u00E9"},
      {"x\u200B", "x\u200B"},          // a zero-width space is not White_Space
      {"\xA0 a \x80", "\xA0 a \x80"},  // stray continuation bytes stay
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_white_space(text), trimmed) << text;
}

}  // namespace
}  // namespace skelvan::tokenizer
