/*
 * Checks the exact debug text of strings and doubles, including control characters, invalid UTF-8,
 * negative zero and the non-finite values.
 */
#include "skelvan/common/debug_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace skelvan {
namespace {

// The NUL case passes its length, 5, because a string_view made from the bare literal would end at
// the NUL after 3 bytes. The last case is a lead byte with its continuation missing.
TEST(DebugTextTest, QuotesAndEscapes) {
  const struct {
    std::string_view text;
    std::string_view quoted;
  } cases[] = {
      {"", R"("")"},
      {"title", R"("title")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\r\n", R"("tab\there\r\n")"},
      {std::string_view("nul\0!", 5), R"("nul\0!")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFF", R"("bad\xFF")"},
      {"\xC3", R"("\xC3")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_quoted(c.text), c.quoted);
  }
}

TEST(DebugTextTest, DoublesReadLikeNumbersWithAFraction) {
  EXPECT_EQ(debug_f64(1.0), "1.0");
  EXPECT_EQ(debug_f64(-0.0), "-0.0");
  EXPECT_EQ(debug_f64(1.5), "1.5");
  EXPECT_EQ(debug_f64(0.1), "0.1");
  EXPECT_EQ(debug_f64(1e20), "1e20");
  EXPECT_EQ(debug_f64(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(debug_f64(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(debug_f64(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

}  // namespace
}  // namespace skelvan
