#include "skelvan/common/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skelvan::common {
namespace {

TEST(Utf8LossyTest, ReplacesEachMaximalIllFormedPrefixOnce) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x98\x80",
       "gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x98\x80"},
      // A lone continuation byte and a byte that never leads: one each.
      {"a\x80z", "a\xEF\xBF\xBDz"},
      {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // A truncated 3-byte sequence is one replacement, then the next byte.
      {"\xE6\x97z", "\xEF\xBF\xBDz"},
      // An overlong lead (C0) and a surrogate (ED A0 80): every byte alone.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Cut at the end of the input.
      {"ok\xF0\x9F\x98", "ok\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_utf8_lossy(c.in), c.out) << testing::PrintToString(std::string(c.in));
    EXPECT_TRUE(is_valid_utf8(to_utf8_lossy(c.in)));
  }
}

// Well-formed and broken sequences at every place of ASCII runs longer and
// shorter than the stretches the check skips at once: valid exactly when
// the lossy copy changes nothing.
TEST(Utf8ValidTest, AgreesWithTheLossyCopyWhereverASequenceFalls) {
  const std::string_view sequences[] = {
      "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\x80",         "\xFF",
      "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF0\x9F\x98", "\xC3",
  };
  for (const std::string_view sequence : sequences) {
    for (size_t before = 0; before <= 70; ++before) {
      for (const size_t after : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{33}}) {
        const std::string text =
            std::string(before, 'a') + std::string(sequence) + std::string(after, 'z');
        EXPECT_EQ(is_valid_utf8(text), to_utf8_lossy(text) == text) << testing::PrintToString(text);
      }
    }
  }
}

// Texts of seeded random pieces (ASCII runs of 0 to 70 bytes, letters of
// two to four bytes, now and then a broken sequence), so that several
// sequences fall in one stretch the check reads at once and at every place
// in it: valid exactly when the lossy copy changes nothing.
TEST(Utf8ValidTest, RandomMixesAgreeWithTheLossyCopy) {
  const std::string_view letters[] = {"\xD0\xB6",     "\xCE\xB1",         "\xE6\x97\xA5",
                                      "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
  const std::string_view broken[] = {
      "\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xBF\xBF", "\xF4\x90\x80\x80",
      "\xF5", "\xE6\x97", "\xC3"};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int pieces = static_cast<int>(rng() % 30);
    for (int i = 0; i < pieces; ++i) {
      const uint32_t kind = rng() % 10;
      if (kind < 4) {
        text += std::string(rng() % 71, static_cast<char>('a' + rng() % 26));
      } else if (kind < 9 || round % 2 == 0) {
        text += letters[rng() % std::size(letters)];
      } else {
        text += broken[rng() % std::size(broken)];
      }
    }
    const std::vector<uint8_t> bytes(text.begin(), text.end());  // nothing past the end
    EXPECT_EQ(is_valid_utf8(std::span<const uint8_t>(bytes)), to_utf8_lossy(text) == text)
        << testing::PrintToString(text);
  }
}

// Plain ASCII that ends exactly where a skipped stretch does: nothing past
// the text is read (the buffer holds the text alone, no terminator).
TEST(Utf8ValidTest, AsciiRunsOfEveryLengthReadNothingPastTheirEnd) {
  for (size_t length = 0; length <= 70; ++length) {
    const std::vector<uint8_t> text(length, 'a');
    EXPECT_TRUE(is_valid_utf8(std::span<const uint8_t>(text))) << length;
  }
}

}  // namespace
}  // namespace skelvan::common
