/*
 * Turns a date word or form, such as "last-week", "2025-03" or "7d", into a period of local time
 * that runs from a start to an excluded end, or stays open. Most relative dates become day numbers
 * counted from 1970-01-01, are shifted as plain integers, then turned back into calendar fields
 * and checked against the year range. parse_period tries the fixed words first, then month names,
 * then the digit forms, and gives none when nothing fits. Two further functions convert between
 * Unix seconds and the local fields.
 */
#include "search/dates.h"

#include <array>
#include <climits>
#include <ctime>
#include <string>

#include "frontmatter/local_time.h"
#include "frontmatter/unicode_space.h"
#include "skelvan/tokenizer/lower_caser.h"

namespace velmo::search::dates {
namespace {

// Dates are kept within the years a calendar library usually covers, so
// that every day number and every year fits the C library's fields.
constexpr int64_t kMinYear = -262143;
// A period ending at the close of this year gives none, since its excluded end would fall in the
// year after, out of range.
constexpr int64_t kMaxYear = 262142;

constexpr std::array<std::string_view, 12> kMonthNames = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

// Days since 1970-01-01 of a proleptic Gregorian date (the classic
// era-of-400-years reckoning, exact for every int64 year in range).
int64_t days_from_civil(int64_t year, int month, int day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are lowered first to round down: year -1
  // gives era -1 and year_of_era 399, never a negative remainder.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // March counts as month 0. Five months from March have 153 days, and the rounding spreads the
  // 30s and 31s: January is month 10, so (1530 + 2) / 5 = 306 days precede it.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era has 146097 days, and 719468 is the day number of 1970-01-01 counted from March 1 of
  // year 0. For that date: 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

// The year may lie outside the supported range: civil_from_days does not check it, so its callers
// do.
struct CivilDate {
  int64_t year;
  int month;
  int day;
};

// The inverse of days_from_civil.
CivilDate civil_from_days(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 gives the year. The last term
  // matters on the era's final day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000
  // would give 400.
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Inverts the 153-day month formula: day 306 gives 1532 / 153 = 10, which is January, and 306 -
  // 306 + 1 = day 1.
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool is_leap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month must be 1 to 12, as it indexes the table; read_day tests the month before it calls
// this.
int days_in_month(int64_t year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

bool year_in_range(int64_t year) { return year >= kMinYear && year <= kMaxYear; }

// Midnight of the day `days` after 1970-01-01; none outside the year range.
std::optional<LocalDateTime> midnight_of(int64_t days) {
  const CivilDate d = civil_from_days(days);
  if (!year_in_range(d.year)) return std::nullopt;
  return LocalDateTime{d.year, d.month, d.day, 0, 0, 0};
}

// No end given means an open period. An end that is given but out of range makes the whole result
// none, so a bounded period never turns into an open one.
std::optional<Period> days_period(int64_t first, std::optional<int64_t> end_exclusive) {
  const auto start = midnight_of(first);
  if (!start) return std::nullopt;
  if (!end_exclusive) return Period{*start, std::nullopt};
  const auto end = midnight_of(*end_exclusive);
  if (!end) return std::nullopt;
  return Period{*start, *end};
}

std::optional<Period> year_period(int64_t year) {
  if (!year_in_range(year) || !year_in_range(year + 1)) return std::nullopt;
  return Period{{year, 1, 1, 0, 0, 0}, LocalDateTime{year + 1, 1, 1, 0, 0, 0}};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `min` to `max` ASCII digits at `pos` into `out`.
bool read_digits(std::string_view text, size_t& pos, size_t min, size_t max, int64_t& out) {
  // Stops after `max` digits even if more follow, so callers compare `pos` with the text's size to
  // refuse "20251" as a year. On failure `pos` and `out` stay as they were.
  size_t n = 0;
  int64_t value = 0;
  while (pos + n < text.size() && n < max && is_digit(text[pos + n])) {
    value = value * 10 + (text[pos + n] - '0');
    ++n;
  }
  if (n < min) return false;
  pos += n;
  out = value;
  return true;
}

bool read_char(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// "2025": the whole year.
std::optional<Period> read_year(std::string_view v) {
  size_t pos = 0;
  int64_t year;
  if (!read_digits(v, pos, 4, 4, year) || pos != v.size()) return std::nullopt;
  return year_period(year);
}

// "2025-03" or "2025-3": the whole month. Returns false when the form does
// not fit; `out` is then untouched.
bool read_year_month(std::string_view v, std::optional<Period>& out) {
  size_t pos = 0;
  int64_t year, month;
  if (!read_digits(v, pos, 4, 4, year) || !read_char(v, pos, '-') ||
      !read_digits(v, pos, 1, 2, month) || pos != v.size()) {
    return false;
  }
  // "2025-13" has the right form but no such month: `out` becomes none and the answer is still
  // true, which ends the parsing.
  out = month_period(year, static_cast<int>(month));
  return true;
}

// "2026-04-01": that day to the next.
std::optional<Period> read_day(std::string_view v) {
  size_t pos = 0;
  int64_t year, month, day;
  if (!read_digits(v, pos, 4, 4, year) || !read_char(v, pos, '-') ||
      !read_digits(v, pos, 1, 2, month) || !read_char(v, pos, '-') ||
      !read_digits(v, pos, 1, 2, day) || pos != v.size()) {
    return std::nullopt;
  }
  // Checks the day against the month's real length, so "2025-02-29" gives none instead of sliding
  // into March.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, static_cast<int>(month))) {
    return std::nullopt;
  }
  const int64_t first = days_from_civil(year, static_cast<int>(month), static_cast<int>(day));
  return days_period(first, first + 1);
}

// "7d", "-2w", "+3m": `now` minus the amount, open. An amount is an optional
// sign and ASCII digits; one whose days or seconds overflow gives none.
std::optional<Period> read_amount(std::string_view v, const LocalDateTime& now) {
  if (v.size() < 2) return std::nullopt;
  int64_t days_per_unit;
  switch (v.back()) {
    case 'd':
      days_per_unit = 1;
      break;
    case 'w':
      days_per_unit = 7;
      break;
    case 'm':
      days_per_unit = 30;
      break;
    default:
      return std::nullopt;
  }
  std::string_view digits = v.substr(0, v.size() - 1);
  bool negative = false;
  // The sign belongs to the amount that is subtracted: "-2w" subtracts -14 days and so starts two
  // weeks after `now`.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  int64_t amount = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    // Accumulated negatively so that the most negative amount still fits.
    if (__builtin_mul_overflow(amount, 10, &amount) ||
        __builtin_sub_overflow(amount, c - '0', &amount)) {
      return std::nullopt;
    }
  }
  // `amount` holds the negated digits here, which is already right for a minus sign; otherwise
  // "7d" turns -7 into 7.
  if (!negative && __builtin_sub_overflow(int64_t{0}, amount, &amount)) return std::nullopt;
  int64_t days;
  int64_t start_day;
  if (__builtin_mul_overflow(amount, days_per_unit, &days) ||
      __builtin_sub_overflow(days_from_civil(now.year, now.month, now.day), days, &start_day)) {
    return std::nullopt;
  }
  const CivilDate d = civil_from_days(start_day);
  if (!year_in_range(d.year)) return std::nullopt;
  // Keeps the time of day of `now`, unlike the other forms, which start at midnight.
  return Period{{d.year, d.month, d.day, now.hour, now.minute, now.second}, std::nullopt};
}

// A month name or a prefix of one of at least three letters: its number.
std::optional<int> month_by_name(std::string_view v) {
  if (v.size() < 3) return std::nullopt;
  // Three letters are enough to tell the months apart, so at most one name can match.
  for (size_t i = 0; i < kMonthNames.size(); ++i) {
    if (kMonthNames[i].starts_with(v)) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

// Monday = 0 ... Sunday = 6; 1970-01-01 was a Thursday.
int64_t weekday(int64_t days) { return ((days % 7) + 7 + 3) % 7; }

}  // namespace

std::optional<Period> month_period(int64_t year, int month) {
  if (month < 1 || month > 12 || !year_in_range(year)) return std::nullopt;
  const int64_t next_year = month == 12 ? year + 1 : year;
  if (!year_in_range(next_year)) return std::nullopt;
  // The remainder wraps December to January: 12 % 12 + 1 = 1, paired with next_year, while March
  // gives 4.
  return Period{{year, month, 1, 0, 0, 0}, LocalDateTime{next_year, month % 12 + 1, 1, 0, 0, 0}};
}

std::optional<Period> parse_period(std::string_view value, const LocalDateTime& now) {
  std::string v;
  skelvan::tokenizer::to_lowercase_unicode(frontmatter::trim(value), v);
  const int64_t today = days_from_civil(now.year, now.month, now.day);
  const int64_t monday = today - weekday(today);

  if (v == "today") return days_period(today, today + 1);
  if (v == "yesterday") return days_period(today - 1, today);
  if (v == "this-week" || v == "thisweek") return days_period(monday, monday + 7);
  if (v == "last-week") return days_period(monday - 7, monday);
  // The hyphen changes the meaning: "last-week" is the Monday-to-Monday week before this one,
  // "lastweek" an open period from seven days ago. "last-month" and "lastmonth" differ likewise,
  // with 30 days.
  if (v == "lastweek") return days_period(today - 7, std::nullopt);
  if (v == "this-month" || v == "thismonth") return month_period(now.year, now.month);
  if (v == "last-month") {
    return now.month == 1 ? month_period(now.year - 1, 12) : month_period(now.year, now.month - 1);
  }
  if (v == "lastmonth") return days_period(today - 30, std::nullopt);
  if (v == "this-year" || v == "thisyear") return year_period(now.year);
  if (v == "last-year" || v == "lastyear") return year_period(now.year - 1);
  if (const auto month = month_by_name(v)) {
    // Picks the latest such month that has begun: in March, "mar" is this year's and "may" is last
    // year's.
    return month_period(*month <= now.month ? now.year : now.year - 1, *month);
  }
  if (auto year = read_year(v)) return year;
  if (std::optional<Period> month; read_year_month(v, month)) return month;
  if (auto day = read_day(v)) return day;
  return read_amount(v, now);
}

std::optional<LocalDateTime> local_date_time(int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  // The year is widened before 1900 is added, so the sum cannot overflow an int.
  return LocalDateTime{int64_t{local.tm_year} + 1900,
                       local.tm_mon + 1,
                       local.tm_mday,
                       local.tm_hour,
                       local.tm_min,
                       local.tm_sec};
}

std::optional<int64_t> to_unix_seconds(const LocalDateTime& local) {
  // tm_year is an int counted from 1900; a year that does not fit gives none instead of being cut
  // short by the cast.
  if (local.year - 1900 < INT_MIN || local.year - 1900 > INT_MAX) return std::nullopt;
  std::tm fields{};
  fields.tm_year = static_cast<int>(local.year - 1900);
  fields.tm_mon = local.month - 1;
  fields.tm_mday = local.day;
  fields.tm_hour = local.hour;
  fields.tm_min = local.minute;
  fields.tm_sec = local.second;
  return frontmatter::local_fields_to_unix(fields);
}

}  // namespace velmo::search::dates
