/*
 * Converts between RFC 3339 text, calendar fields and a signed count of nanoseconds since the
 * epoch. Text is parsed into calendar fields with their offset, and from_utc turns those into
 * days, seconds and at last nanoseconds. The way back, in to_utc, splits the count with floor
 * division and feeds debug_string. Both directions rest on a pair of day-number helpers that share
 * the same March-based year and the same day shift, so a change to one needs the matching change
 * in the other.
 */
#include "skelvan/common/date_time.h"

#include <fmt/core.h>

#include <limits>

namespace skelvan::common {
namespace {

constexpr int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date (an era-based
// conversion, exact for every int32 year).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last: 2000-02-29 is handled in year 1999.
  year -= month <= 2 ? 1 : 0;
  // Taking off 399 first makes the division round down for negative years: year -1 lands in era
  // -1, not 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;  // [0, 399]
  // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 31 for April, 61 for
  // May. 1 April is therefore day 31, counted from 0.
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // A 400-year era has 146,097 days. Day 0 of the sum is 0000-03-01, and 719,468 days later comes
  // 1970-01-01, so the subtraction puts the epoch at 0.
  return era * 146'097 + day_of_era - 719'468;
}

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil.
CivilDate civil_from_days(int64_t days) {
  days += 719'468;
  const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const int64_t day_of_era = days - era * 146'097;  // [0, 146096]
  // The leap days are taken out before the division by 365. The last day of an era shows why the
  // final term is needed: (146,096 - 100 + 4 - 1) / 365 is 399, while without the -1 it would be
  // 400.
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Inverts the month formula of days_from_civil: day 31 gives (155 + 2) / 153 = 1, which is
  // April, and then day 31 - 31 + 1 = 1.
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const unsigned day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the civil year that follows their March-based one.
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool is_leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// REQUIRES: month in 1-12, since it indexes the table.
unsigned days_in_month(int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

int64_t unit_nanos(DateTimePrecision precision) {
  switch (precision) {
    case DateTimePrecision::kSeconds:
      return 1'000'000'000;
    case DateTimePrecision::kMilliseconds:
      return 1'000'000;
    case DateTimePrecision::kMicroseconds:
      return 1'000;
    case DateTimePrecision::kNanoseconds:
      return 1;
  }
  // Reached only for a value outside the four enumerators.
  return 1;
}

// A small cursor over RFC 3339 text.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  // The NUL at the end is no digit and none of the separators the parser asks for, so digits() and
  // take() need no bounds check of their own.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  // Reads exactly `width` decimal digits.
  std::optional<unsigned> digits(int width) {
    // On failure the digits already read stay consumed, so a caller must give up rather than try
    // another form.
    unsigned value = 0;
    for (int i = 0; i < width; ++i) {
      const char c = peek();
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
      ++pos_;
    }
    return value;
  }

  // Consumes `c` if it comes next.
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  bool take_any(std::string_view chars) {
    if (at_end() || chars.find(text_[pos_]) == std::string_view::npos) return false;
    ++pos_;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;  // next character to read
};

}  // namespace

std::string_view date_time_precision_name(DateTimePrecision precision) {
  return kDateTimePrecisionNames[static_cast<size_t>(precision)];
}

std::string_view date_time_precision_debug_name(DateTimePrecision precision) {
  static constexpr std::string_view kDebugNames[] = {"Seconds", "Milliseconds", "Microseconds",
                                                     "Nanoseconds"};
  return kDebugNames[static_cast<size_t>(precision)];
}

std::optional<DateTimePrecision> date_time_precision_from_name(std::string_view name) {
  for (size_t i = 0; i < kDateTimePrecisionNames.size(); ++i) {
    if (kDateTimePrecisionNames[i] == name) return static_cast<DateTimePrecision>(i);
  }
  return std::nullopt;
}

std::optional<OffsetDateTime> parse_rfc3339(std::string_view text) {
  TextReader in(text);
  OffsetDateTime out;
  const auto year = in.digits(4);
  if (!year || !in.take('-')) return std::nullopt;
  const auto month = in.digits(2);
  if (!month || !in.take('-')) return std::nullopt;
  const auto day = in.digits(2);
  if (!day || !in.take_any("Tt ")) return std::nullopt;
  const auto hour = in.digits(2);
  if (!hour || !in.take(':')) return std::nullopt;
  const auto minute = in.digits(2);
  if (!minute || !in.take(':')) return std::nullopt;
  const auto second = in.digits(2);
  if (!second) return std::nullopt;
  // The month is tested before days_in_month runs, because || stops at the first true test and the
  // table has only 12 entries.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  uint32_t nanosecond = 0;
  if (in.take('.')) {
    int count = 0;
    while (true) {
      const char c = in.peek();
      if (c < '0' || c > '9') break;
      // Digits past the ninth are consumed but not added, which keeps the value below 10^9 and
      // within 32 bits.
      if (count < 9) nanosecond = nanosecond * 10 + static_cast<uint32_t>(c - '0');
      ++count;
      in.digits(1);
    }
    if (count == 0) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".5" is multiplied by 10 eight times and becomes
    // 500,000,000.
    for (int i = count; i < 9; ++i) nanosecond *= 10;
  }
  int32_t offset = 0;
  if (!in.take_any("Zz")) {
    int sign;
    if (in.take('+')) {
      sign = 1;
    } else if (in.take('-')) {
      sign = -1;
    } else {
      return std::nullopt;
    }
    const auto offset_hours = in.digits(2);
    if (!offset_hours || !in.take(':')) return std::nullopt;
    const auto offset_minutes = in.digits(2);
    if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
    // The sign covers hours and minutes alike: "-01:30" gives -(3600 + 1800) = -5400.
    offset = sign * static_cast<int32_t>(*offset_hours * 3600 + *offset_minutes * 60);
  }
  if (!in.at_end()) return std::nullopt;
  out.year = static_cast<int32_t>(*year);
  out.month = static_cast<uint8_t>(*month);
  out.day = static_cast<uint8_t>(*day);
  out.hour = static_cast<uint8_t>(*hour);
  out.minute = static_cast<uint8_t>(*minute);
  out.second = static_cast<uint8_t>(*second);
  out.nanosecond = nanosecond;
  out.offset_seconds = offset;
  return out;
}

std::optional<DateTime> DateTime::from_utc(const OffsetDateTime& dt) {
  // Whole seconds first: they fit easily in 64 bits for every int32 year.
  const int64_t seconds = days_from_civil(dt.year, dt.month, dt.day) * kSecondsPerDay +
                          dt.hour * 3600 + dt.minute * 60 + dt.second - dt.offset_seconds;
  // In 128 bits: near the lower end the whole seconds alone overflow 64
  // bits, and only the nanoseconds bring the sum back into range.
  const __int128 nanos = static_cast<__int128>(seconds) * kNanosPerSecond + dt.nanosecond;
  // The range test must come before the cast to 64 bits, which would otherwise lose the high bits.
  if (nanos < std::numeric_limits<int64_t>::min() || nanos > std::numeric_limits<int64_t>::max()) {
    return std::nullopt;
  }
  return DateTime(static_cast<int64_t>(nanos));
}

DateTime DateTime::scaled(int64_t count, int64_t nanos_per_unit) {
  int64_t nanos;
  // The builtin returns true on overflow. The units passed in are positive, so the sign of the
  // count alone tells which end to clamp to.
  if (__builtin_mul_overflow(count, nanos_per_unit, &nanos)) {
    nanos = count < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return DateTime(nanos);
}

DateTime DateTime::truncate(DateTimePrecision precision) const {
  const int64_t unit = unit_nanos(precision);
  // Integer division rounds toward zero, as the truncation asks.
  return DateTime(nanos_ / unit * unit);
}

OffsetDateTime DateTime::to_utc() const {
  // Floor division, so that instants before the epoch land in the right second.
  int64_t seconds = nanos_ / kNanosPerSecond;
  // The remainder takes the sign of the count. For -1 ns, seconds is 0 and sub is -1, which become
  // second -1 and 999,999,999 ns.
  int64_t sub = nanos_ % kNanosPerSecond;
  if (sub < 0) {
    sub += kNanosPerSecond;
    --seconds;
  }
  // The same correction for days: second -1 becomes day -1 and 86,399 s into it, that is
  // 1969-12-31 23:59:59.
  int64_t days = seconds / kSecondsPerDay;
  int64_t in_day = seconds % kSecondsPerDay;
  if (in_day < 0) {
    in_day += kSecondsPerDay;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  OffsetDateTime out;
  out.year = static_cast<int32_t>(date.year);
  out.month = static_cast<uint8_t>(date.month);
  out.day = static_cast<uint8_t>(date.day);
  out.hour = static_cast<uint8_t>(in_day / 3600);
  out.minute = static_cast<uint8_t>(in_day / 60 % 60);
  out.second = static_cast<uint8_t>(in_day % 60);
  out.nanosecond = static_cast<uint32_t>(sub);
  return out;
}

std::string DateTime::debug_string() const {
  const OffsetDateTime t = to_utc();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day,
                                t.hour, t.minute, t.second);
  if (t.nanosecond != 0) {
    // Padding to nine digits keeps the leading zeros: 120,000 ns becomes "000120000" and then
    // "00012". The test for 0 above guarantees a digit that stops the trimming.
    std::string fraction = fmt::format("{:09}", t.nanosecond);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  out += 'Z';
  return out;
}

}  // namespace skelvan::common
