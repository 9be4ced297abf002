/*
 * Checks the short byte-string comparison first on chosen pairs, then by changing one byte at each
 * position of each length up to 70. Those lengths reach all of its branches: single bytes below 4,
 * two 4-byte windows up to 7, two 8-byte windows up to 16, and 16-byte chunks beyond.
 */
#include "skelvan/stacker/fastcmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace skelvan::stacker::fastcmp {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  // The span only borrows the characters, so the viewed string must outlive it; string literals
  // do.
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct CompareCase {
  std::string_view a;
  std::string_view b;
  bool equal;
};

TEST(FastShortSliceCompareTest, Cases) {
  const CompareCase cases[] = {
      {"", "", true},
      {"", "a", false},
      {"abc", "abcd", false},  // a prefix is not equal
      {"abcd", "abc", false},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abcdefg", "abcdefg", true},
      {"abcdefg", "abcXefg", false},  // inside the overlap of the two 4-byte windows
      {"0123456789abcdef", "0123456789abcdef", true},
      {"0123456789abcdef", "01234567X9abcdef", false},
      {"0123456789abcdefg", "0123456789abcdefg", true},
      {"0123456789abcdefg", "0123456789abcdefh", false},
      {"the middle of a forty-byte key differs!", "the middle of a forty-byte kez differs!", false},
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(fast_short_slice_compare(bytes(c.a), bytes(c.b)), c.equal) << c.a << " / " << c.b;
  }
}

TEST(FastShortSliceCompareTest, AgreesWithByteEqualityForEveryLengthAndPosition) {
  for (std::size_t n = 0; n <= 70; ++n) {
    std::vector<std::uint8_t> a(n);
    for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<std::uint8_t>(i * 13 + n);
    // Comparing with a copy gives the two sides different addresses, so equality has to come from
    // the contents.
    ASSERT_TRUE(fast_short_slice_compare(a, std::vector(a))) << n;
    for (std::size_t at = 0; at < n; ++at) {
      std::vector<std::uint8_t> b = a;
      // Flipping one bit always changes the byte, so the two sides differ at exactly this
      // position.
      b[at] ^= 0x40;
      ASSERT_FALSE(fast_short_slice_compare(a, b)) << n << " at " << at;
    }
  }
}

}  // namespace
}  // namespace skelvan::stacker::fastcmp
