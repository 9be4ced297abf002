/*
 * Converts between epoch seconds and calendar fields with integer arithmetic alone, and appends
 * dates as zero-padded text. Both formatters take their fields from civil_time and print them
 * through append_digits, while unix_seconds runs the same era arithmetic backwards. No state is
 * shared between calls.
 */
#include "corpus/timestamp.h"

namespace velmo::corpus {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Floor division, so times before the epoch land on the right day.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Fills the buffer from the last digit back, so 7 at width 2 gives "07"; digits beyond the width
// are lost from the left. REQUIRES: `value` is not negative and `width` is at most 8, the size of
// `buf`.
void append_digits(std::string& out, int value, int width) {
  char buf[8];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<size_t>(width));
}

}  // namespace

// Days to and from a civil date count eras of 400 years (146097 days), whose
// years start on 1 March so that the leap day falls at the end of a year.
CivilTime civil_time(int64_t seconds) {
  const int64_t days = floor_div(seconds, kSecondsPerDay);
  const int64_t secs = seconds - days * kSecondsPerDay;
  // Shifts the origin to 0000-03-01. Second 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306
  // and mp 10, hence 1 January 1970.
  const int64_t z = days + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;                                       // [0, 146096]
  // The last term keeps day 146096, the era's extra leap day, in year 399 instead of 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2);
  return CivilTime{
      static_cast<int>(year),        static_cast<int>(month),          static_cast<int>(day),
      static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60)};
}

int64_t unix_seconds(int year, int month, int day) {
  // January and February belong to the year that began the March before, as in civil_time.
  const int64_t y = year - (month <= 2);
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = month > 2 ? month - 3 : month + 9;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return (era * 146097 + doe - 719468) * kSecondsPerDay;
}

void append_date(std::string& out, int64_t seconds) {
  const CivilTime t = civil_time(seconds);
  append_digits(out, t.year, 4);
  out += '-';
  append_digits(out, t.month, 2);
  out += '-';
  append_digits(out, t.day, 2);
}

void append_timestamp(std::string& out, int64_t seconds) {
  const CivilTime t = civil_time(seconds);
  append_date(out, seconds);
  out += ' ';
  append_digits(out, t.hour, 2);
  out += ':';
  append_digits(out, t.minute, 2);
  out += ':';
  append_digits(out, t.second, 2);
}

}  // namespace velmo::corpus
