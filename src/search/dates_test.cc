/*
 * Checks the periods read from search values and the conversions between local date-times and Unix
 * seconds against fixed expected results. The period tests hand in their own `now`, so neither the
 * machine's clock nor its zone has a part in them. The conversion tests depend on the zone rules
 * of the process, so each puts a ScopedTimeZone in place before its first conversion. Results are
 * compared whole, as optionals, so that "none" is an outcome to be matched like any other.
 */
#include "search/dates.h"

#include <gtest/gtest.h>

#include "testing/scoped_time_zone.h"

namespace velmo::search::dates {
namespace {

using velmo::testing::ScopedTimeZone;

// The time defaults to midnight, so calendar bounds need three numbers; forms such as "7d", which
// keep the time of day, spell out all six.
LocalDateTime at(int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  // Filled by position: swapping two int fields of LocalDateTime would still compile and change
  // what these dates mean.
  return {y, mo, d, h, mi, s};
}

// Wednesday 18 February 2026, 14:30:05.
const LocalDateTime kNow = at(2026, 2, 18, 14, 30, 5);

// Amounts are subtracted, so "-3d" lands three days ahead, on 21 February, and "3m" goes back 90
// days: 49 to 31 December, 41 more to 20 November. The huge amounts overflow in different places:
// 9223372036854775807 fits int64_t until it is multiplied by 30, 9223372036854775808 is one too
// large to be read, and its negative can be read but not negated.
TEST(ParsePeriodTest, EveryForm) {
  const struct {
    std::string_view value;
    // No period means that the value is refused; a period without an end is accepted and open. The
    // comparison keeps the two apart.
    std::optional<Period> period;
  } cases[] = {
      {"today", Period{at(2026, 2, 18), at(2026, 2, 19)}},
      {"  ToDay ", Period{at(2026, 2, 18), at(2026, 2, 19)}},
      {"yesterday", Period{at(2026, 2, 17), at(2026, 2, 18)}},
      {"this-week", Period{at(2026, 2, 16), at(2026, 2, 23)}},
      {"thisweek", Period{at(2026, 2, 16), at(2026, 2, 23)}},
      {"last-week", Period{at(2026, 2, 9), at(2026, 2, 16)}},
      {"lastweek", Period{at(2026, 2, 11), std::nullopt}},
      {"this-month", Period{at(2026, 2, 1), at(2026, 3, 1)}},
      {"thismonth", Period{at(2026, 2, 1), at(2026, 3, 1)}},
      {"last-month", Period{at(2026, 1, 1), at(2026, 2, 1)}},
      {"lastmonth", Period{at(2026, 1, 19), std::nullopt}},
      {"this-year", Period{at(2026, 1, 1), at(2027, 1, 1)}},
      {"last-year", Period{at(2025, 1, 1), at(2026, 1, 1)}},
      {"lastyear", Period{at(2025, 1, 1), at(2026, 1, 1)}},
      // Months that have begun are this year's; later ones last year's.
      {"january", Period{at(2026, 1, 1), at(2026, 2, 1)}},
      {"feb", Period{at(2026, 2, 1), at(2026, 3, 1)}},
      {"march", Period{at(2025, 3, 1), at(2025, 4, 1)}},
      {"MAR", Period{at(2025, 3, 1), at(2025, 4, 1)}},
      {"sept", Period{at(2025, 9, 1), at(2025, 10, 1)}},
      {"decem", Period{at(2025, 12, 1), at(2026, 1, 1)}},
      {"ma", std::nullopt},
      {"marchx", std::nullopt},
      {"2025", Period{at(2025, 1, 1), at(2026, 1, 1)}},
      {"2025-03", Period{at(2025, 3, 1), at(2025, 4, 1)}},
      {"2025-3", Period{at(2025, 3, 1), at(2025, 4, 1)}},
      {"2025-12", Period{at(2025, 12, 1), at(2026, 1, 1)}},
      {"2025-13", std::nullopt},
      {"2025-0", std::nullopt},
      {"2026-04-01", Period{at(2026, 4, 1), at(2026, 4, 2)}},
      {"2026-4-1", Period{at(2026, 4, 1), at(2026, 4, 2)}},
      {"2024-02-29", Period{at(2024, 2, 29), at(2024, 3, 1)}},
      {"2025-02-29", std::nullopt},
      {"2026-04-001", std::nullopt},
      {"02026-04-01", std::nullopt},
      {"2026-04-01x", std::nullopt},
      {"۲۰۲۶-04-01", std::nullopt},  // digits, but not ASCII ones
      {"7d", Period{at(2026, 2, 11, 14, 30, 5), std::nullopt}},
      {"2w", Period{at(2026, 2, 4, 14, 30, 5), std::nullopt}},
      {"3m", Period{at(2025, 11, 20, 14, 30, 5), std::nullopt}},
      {"+1d", Period{at(2026, 2, 17, 14, 30, 5), std::nullopt}},
      {"-3d", Period{at(2026, 2, 21, 14, 30, 5), std::nullopt}},
      {"0d", Period{kNow, std::nullopt}},
      {"d", std::nullopt},
      {"-d", std::nullopt},
      {"1.5d", std::nullopt},
      {"7 d", std::nullopt},
      {"7y", std::nullopt},
      {"9223372036854775807m", std::nullopt},
      {"9223372036854775808d", std::nullopt},
      {"-9223372036854775808d", std::nullopt},
      {"99999999999999d", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // A mismatch does not stop the loop, and the printed value tells which row failed.
    EXPECT_EQ(parse_period(c.value, kNow), c.period) << c.value;
  }
}

TEST(ParsePeriodTest, WeeksAndMonthsAtTheirEdges) {
  // A Monday is its own week's first day; a Sunday belongs to the week that
  // began six days before.
  EXPECT_EQ(parse_period("this-week", at(2026, 2, 16, 9)),
            (Period{at(2026, 2, 16), at(2026, 2, 23)}));
  EXPECT_EQ(parse_period("this-week", at(2026, 2, 22, 23)),
            (Period{at(2026, 2, 16), at(2026, 2, 23)}));
  // In January, last month is last year's December, and December is too.
  EXPECT_EQ(parse_period("last-month", at(2026, 1, 5)), (Period{at(2025, 12, 1), at(2026, 1, 1)}));
  EXPECT_EQ(parse_period("dec", at(2026, 1, 5)), (Period{at(2025, 12, 1), at(2026, 1, 1)}));
  // On its last day December has long begun, so it is this year's, and its end carries into 2027.
  EXPECT_EQ(parse_period("dec", at(2026, 12, 31)), (Period{at(2026, 12, 1), at(2027, 1, 1)}));
  // Thirty days, not a calendar month: 29 of them lead back through the leap February to 1
  // February, one more to 31 January.
  EXPECT_EQ(parse_period("lastmonth", at(2024, 3, 1)), (Period{at(2024, 1, 31), std::nullopt}));
}

TEST(MonthPeriodTest, WholeMonthsOnly) {
  EXPECT_EQ(month_period(2024, 2), (Period{at(2024, 2, 1), at(2024, 3, 1)}));
  // The month after December is January of the next year.
  EXPECT_EQ(month_period(2024, 12), (Period{at(2024, 12, 1), at(2025, 1, 1)}));
  EXPECT_EQ(month_period(2024, 0), std::nullopt);
  EXPECT_EQ(month_period(2024, 13), std::nullopt);
}

TEST(LocalTimeTest, ClockChangesInBerlin) {
  ScopedTimeZone zone("Europe/Berlin");
  // Winter time is one hour ahead of UTC, so this midnight is 23:00 UTC on the 17th; the July noon
  // below is 10:00 UTC, two hours behind the local clock.
  EXPECT_EQ(to_unix_seconds(at(2026, 2, 18)), 1771369200);
  EXPECT_EQ(to_unix_seconds(at(2026, 7, 1, 12)), 1782900000);
  // 29 March 2026: 02:00 becomes 03:00, so 02:30 is never shown.
  EXPECT_EQ(to_unix_seconds(at(2026, 3, 29, 2, 30)), std::nullopt);
  // The first time shown after the gap: 03:00 summer time is 01:00 UTC.
  EXPECT_EQ(to_unix_seconds(at(2026, 3, 29, 3, 0)), 1774746000);
  // 25 October 2026: 03:00 becomes 02:00, so 02:30 is shown twice; the
  // first time (still summer time, 00:30 UTC) counts.
  EXPECT_EQ(to_unix_seconds(at(2026, 10, 25, 2, 30)), 1792888200);
  EXPECT_EQ(local_date_time(1792888200), at(2026, 10, 25, 2, 30));
  // 3600 seconds later the clock reads the same again, so this instant does not survive a round
  // trip: to_unix_seconds gives the earlier one.
  EXPECT_EQ(local_date_time(1792891800), at(2026, 10, 25, 2, 30));
}

TEST(LocalTimeTest, AMidnightTheClockSkips) {
  // São Paulo went to summer time at midnight on 4 November 2018.
  ScopedTimeZone zone("America/Sao_Paulo");
  EXPECT_EQ(to_unix_seconds(at(2018, 11, 4)), std::nullopt);
  EXPECT_EQ(to_unix_seconds(at(2018, 11, 4, 1)), 1541300400);
  // Exactly 86400 seconds before 01:00 on the 4th: the clock moved on by 25 hours while 24 passed.
  EXPECT_EQ(to_unix_seconds(at(2018, 11, 3)), 1541214000);
}

TEST(LocalTimeTest, ZoneWithoutSummerTime) {
  // A zone rule written out in full: offset zero and no daylight-saving part.
  ScopedTimeZone zone("UTC0");
  EXPECT_EQ(to_unix_seconds(at(1970, 1, 1)), 0);
  // A real instant, though -1 is also what the C library's mktime returns on failure; it must not
  // be taken for none.
  EXPECT_EQ(to_unix_seconds(at(1969, 12, 31, 23, 59, 59)), -1);
  EXPECT_EQ(local_date_time(-1), at(1969, 12, 31, 23, 59, 59));
}

}  // namespace
}  // namespace velmo::search::dates
