// The periods of the search language's date operators ('since:', 'before:',
// 'in:'): a value such as "today", "last-week", "march", "2025-03" or "7d"
// read against the current local date-time, and the conversions between
// local date-times and Unix seconds through the C library's zone rules (TZ,
// read again by tzset()).
#ifndef VELMO_SEARCH_DATES_H_
#define VELMO_SEARCH_DATES_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmo::search::dates {

// A calendar date and time of day on the local clock, without a zone.
struct LocalDateTime {
  int64_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to the month's length
  int hour = 0;
  int minute = 0;
  int second = 0;

  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// A stretch of local time: from `start` (included) to `end` (excluded), or
// open towards the future when there is no end.
struct Period {
  LocalDateTime start;
  std::optional<LocalDateTime> end;

  friend bool operator==(const Period&, const Period&) = default;
};

// The period that `value` names on the local calendar of `now`, or none.
// The value is trimmed and lower-cased, then read as the first form that
// fits (weeks start on Monday; starts and ends are at 00:00 unless said):
//   "today"                       today to tomorrow
//   "yesterday"                   yesterday to today
//   "this-week", "thisweek"       this week's Monday to the next Monday
//   "last-week"                   last week's Monday to this week's Monday
//   "lastweek"                    from 7 days before today, open
//   "this-month", "thismonth"     this calendar month
//   "last-month"                  the previous calendar month
//   "lastmonth"                   from 30 days before today, open
//   "this-year", "thisyear"       this calendar year
//   "last-year", "lastyear"       the previous calendar year
//   a month name or its first 3+ letters ("jan", "sept")
//                                 that month of this year when it has begun,
//                                 else of the previous year
//   "2025"                        that year (four ASCII digits)
//   "2025-03", "2025-3"           that month (four digits, one or two)
//   "2026-04-01", "2026-4-1"      that day to the next (four, one or two,
//                                 one or two digits; nothing else)
//   "7d", "2w", "-3m", "+1d"      `now` with its time of day, minus that many
//                                 days, weeks of 7 days or months of 30
//                                 days; open
// A month outside 1 to 12, a day the month lacks, an amount that overflows
// and anything else give none.
std::optional<Period> parse_period(std::string_view value, const LocalDateTime& now);

// The whole calendar month `month` of `year`: its first day at 00:00 to the
// first day of the next month at 00:00; none when the month does not exist.
std::optional<Period> month_period(int64_t year, int month);

// The local date-time at the Unix instant `seconds`; none when the C
// library cannot represent it.
std::optional<LocalDateTime> local_date_time(int64_t seconds);

// The Unix instant at which the local clock reads `local`. Both offsets in
// use around that time (standard and daylight-saving) are tried and only the
// instants that read back as `local` are kept: a time the clock shows twice
// (when it goes back) gives the earlier instant, a time it skips (when it
// goes forward) gives none. REQUIRES: `local` names an existing date.
std::optional<int64_t> to_unix_seconds(const LocalDateTime& local);

}  // namespace velmo::search::dates

#endif  // VELMO_SEARCH_DATES_H_
