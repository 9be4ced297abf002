/*
 * Checks the display text against a table of counts at the unit boundaries, between them and at
 * the largest 64-bit value.
 */
#include "skelvan/common/byte_count.h"

#include <gtest/gtest.h>

namespace skelvan::common {
namespace {

TEST(ByteCount, DisplaysInDecimalUnits) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1'000, "1.00 KB"},
      {1'500, "1.50 KB"},
      {1'005, "1.00 KB"},  // 1.005 is stored just below, so it rounds down
      {999'999, "1000.00 KB"},
      {1'000'000, "1.00 MB"},
      {2'345'678'901, "2.35 GB"},
      {1'000'000'000'000, "1.00 TB"},
      {1'000'000'000'000'000, "1.00 PB"},
      {UINT64_MAX, "18446.74 PB"},
  };
  // The count is streamed so that a failure names its row.
  for (const Case& c : cases) EXPECT_EQ(ByteCount{c.bytes}.to_string(), c.text) << c.bytes;
}

}  // namespace
}  // namespace skelvan::common
