/*
 * Checks the conversion between local time texts and Unix seconds where zone rules matter. Each
 * test first sets its own zone through a POSIX TZ rule, so the expected seconds do not depend on
 * the machine's zone.
 */
#include "frontmatter/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "frontmatter/front_matter.h"
#include "testing/scoped_time_zone.h"

namespace velmo::frontmatter {
namespace {

using velmo::testing::ScopedTimeZone;

TEST(LocalTimeTest, ParsesLocalTimesAroundClockChanges) {
  ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
  // The first row is 09:07 at five hours behind UTC, that is 14:07 UTC. The repeated 01:30 could
  // also mean 1730615400, one hour later.
  const struct {
    std::string_view text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"2024-03-05 09:07:00", 1709647620},
      {"2024-3-5 9:07:00", 1709647620},
      {"2024-03-10 03:30:00", 1710055800},    // just after the change: EDT
      {"2024-03-10 02:30:00", std::nullopt},  // skipped when clocks go forward
      {"2024-11-03 01:30:00", 1730611800},    // repeated: the earlier (EDT) instant
      {"2024-02-30 10:00:00", std::nullopt},
      {"2024-13-01 10:00:00", std::nullopt},
      {"2024-03-05 24:00:00", std::nullopt},
      {"2024-03-05T09:07:00", std::nullopt},
      {"2024-03-05 09:07", std::nullopt},
      {"2024-03-05 09:07:00Z", std::nullopt},
      {"2024-03-05 09:07:00 +01:00", std::nullopt},
      {"24-03-05 09:07:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_local_time(c.text), c.seconds) << c.text;
  }
}

// POSIX offsets count westward, so "CET-1" is one hour ahead of UTC and tm_gmtoff is positive
// here.
TEST(LocalTimeTest, RepeatedHourEastOfGreenwich) {
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(parse_local_time("2024-10-27 02:30:00"), 1729989000);  // CEST, the earlier one
  EXPECT_EQ(parse_local_time("2024-03-31 02:30:00"), std::nullopt);
}

TEST(LocalTimeTest, FormatsLocalTime) {
  ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(format_local_time(1709647620), "2024-03-05 09:07:00");
  // The round trip holds because this is the earlier 01:30; the later one would come back 3600
  // seconds less.
  EXPECT_EQ(parse_local_time(format_local_time(1730611800)), 1730611800);
}

TEST(LocalTimeTest, CreatedAtTimestampTrimsTheValue) {
  ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
  FrontMatter fm;
  EXPECT_EQ(created_at_timestamp(fm), std::nullopt);
  fm.created_at = "  2024-03-05 09:07:00 \t";
  EXPECT_EQ(created_at_timestamp(fm), 1709647620);
  fm.created_at = "yesterday";
  EXPECT_EQ(created_at_timestamp(fm), std::nullopt);
}

}  // namespace
}  // namespace velmo::frontmatter
