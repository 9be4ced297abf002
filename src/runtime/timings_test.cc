/*
 * Covers the timing marks from the pure helpers up to the process-wide functions. Switch, line
 * format and unit conversion are checked by value; MarkPrinter then runs with a fixed switch and a
 * capturing writer, so its results do not depend on VELMO_TIMINGS.
 */
#include "runtime/timings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::runtime::timings {
namespace {

using namespace std::chrono_literals;

TEST(TimingsTest, OnlyTheExactValueOneTurnsMarksOn) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {
      {nullptr, false}, {"", false},   {"0", false},   {"true", false}, {"1 ", false},
      {" 1", false},    {"01", false}, {"1\n", false}, {"\xff", false}, {"1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(enabled_by(c.value), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(TimingsTest, TheLineRightAlignsTheMillisecondsInEightWithOneDecimal) {
  struct Case {
    double ms;
    std::string line;
  };
  // Rounding happens before padding: 99999.99 becomes 100000.0, which fills the eight columns
  // exactly, and 0.04 becomes 0.0.
  const Case cases[] = {
      {412.7, "[velmo-timing]    412.7 ms  setup done\n"},
      {1500.0, "[velmo-timing]   1500.0 ms  setup done\n"},
      {0.04, "[velmo-timing]      0.0 ms  setup done\n"},
      {99999.99, "[velmo-timing] 100000.0 ms  setup done\n"},
      // Wider than the field: printed whole, no padding.
      {1234567.89, "[velmo-timing] 1234567.9 ms  setup done\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_line(c.ms, "setup done"), c.line) << c.ms;
}

TEST(TimingsTest, MillisecondsCountWholeSecondsAndNanoseconds) {
  EXPECT_DOUBLE_EQ(to_ms(1s + 500ms), 1500.0);
  // No whole second here: 412,700,000 ns / 1e9 * 1000 gives 412.7.
  EXPECT_DOUBLE_EQ(to_ms(412700us), 412.7);
  EXPECT_DOUBLE_EQ(to_ms(0ns), 0.0);
}

TEST(TimingsTest, OnlyTheTenLabelsPrintAndOnlyWhenOn) {
  std::vector<std::string> lines;
  const auto start = std::chrono::steady_clock::now();
  // Copies each line, because the view points at a temporary string that is gone once the writer
  // returns.
  MarkPrinter on(true, start, [&](std::string_view line) { lines.emplace_back(line); });
  for (std::string_view label : kLabels) on.mark(label);
  on.mark("setup done");  // twice is two lines
  on.mark("Setup done");
  on.mark("setup done ");
  on.mark("");
  on.mark("launch");
  // Ten labels plus the repeated one make 11; the four near misses add nothing.
  ASSERT_EQ(lines.size(), kLabels.size() + 1);
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("[velmo-timing] ")) << lines[i];
    EXPECT_TRUE(lines[i].ends_with(" ms  " + std::string(kLabels[i]) + "\n")) << lines[i];
  }

  // Writes to the same vector, so an unchanged size shows that the disabled printer stayed silent.
  MarkPrinter off(false, start, [&](std::string_view line) { lines.emplace_back(line); });
  for (std::string_view label : kLabels) off.mark(label);
  EXPECT_EQ(lines.size(), kLabels.size() + 1);
}

TEST(TimingsTest, TheProcessWideMarkNeverFails) {
  // Whether it prints depends on this process's environment; either way it
  // must set the start instant once and return.
  start();
  mark("setup done");
  mark("not a label");
}

}  // namespace
}  // namespace velmo::runtime::timings
