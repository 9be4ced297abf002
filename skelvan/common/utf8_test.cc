#include "skelvan/common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

}  // namespace
}  // namespace skelvan::common
