// DateTime and DateTimePrecision: the engine's one representation of a date.
//
// A DateTime is a signed 64-bit count of nanoseconds since
// 1970-01-01T00:00:00Z, without time zone or offset; it holds the instants
// from 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z.
// Ordering and equality are those of the count.
#ifndef SKELVAN_COMMON_DATE_TIME_H_
#define SKELVAN_COMMON_DATE_TIME_H_

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skelvan::common {

// How finely a date field keeps its values. The numbering is the variant
// index used by the schema's JSON form.
enum class DateTimePrecision : uint8_t {
  kSeconds = 0,
  kMilliseconds = 1,
  kMicroseconds = 2,
  kNanoseconds = 3,
};

// The names in the schema's JSON ("seconds", ...), by variant index.
inline constexpr std::array<std::string_view, 4> kDateTimePrecisionNames = {
    "seconds", "milliseconds", "microseconds", "nanoseconds"};

// The JSON name: "seconds", "milliseconds", "microseconds", "nanoseconds".
std::string_view date_time_precision_name(DateTimePrecision precision);
// The debug name: "Seconds", "Milliseconds", "Microseconds", "Nanoseconds".
std::string_view date_time_precision_debug_name(DateTimePrecision precision);
// The variant of a JSON name (exact, case-sensitive match), or none.
std::optional<DateTimePrecision> date_time_precision_from_name(std::string_view name);

// A calendar date and time with its UTC offset, as RFC 3339 text writes it.
// Fields hold calendar values: month 1-12, day 1 to the month's length, hour
// 0-23, minute and second 0-59, nanosecond below 10^9; the offset is the
// local time minus UTC, in seconds.
struct OffsetDateTime {
  int32_t year = 1970;
  uint8_t month = 1;
  uint8_t day = 1;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint32_t nanosecond = 0;
  int32_t offset_seconds = 0;

  friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;
};

// Reads an RFC 3339 date-time with offset: "YYYY-MM-DDTHH:MM:SS", an
// optional fraction of 1 or more digits (digits past the ninth are ignored),
// then "Z" or "+HH:MM"/"-HH:MM". "t", "z" and a space in place of "T" are
// accepted. None for any other text or an impossible date or time (leap
// seconds included).
std::optional<OffsetDateTime> parse_rfc3339(std::string_view text);

class DateTime {
 public:
  static constexpr int64_t kNanosPerSecond = 1'000'000'000;

  // 1970-01-01T00:00:00Z.
  constexpr DateTime() = default;

  // The instant `date_time` names: its offset is applied, so one instant
  // written with different offsets gives the same count. None when the
  // instant lies outside the range a DateTime holds. REQUIRES: the fields
  // hold calendar values (as parse_rfc3339 guarantees).
  static std::optional<DateTime> from_utc(const OffsetDateTime& date_time);

  // From a count of the unit since the epoch. Counts whose nanoseconds do
  // not fit are clamped to the first or last representable instant.
  static constexpr DateTime from_timestamp_nanos(int64_t nanos) { return DateTime(nanos); }
  static DateTime from_timestamp_micros(int64_t micros) { return scaled(micros, 1'000); }
  static DateTime from_timestamp_millis(int64_t millis) { return scaled(millis, 1'000'000); }
  static DateTime from_timestamp_secs(int64_t secs) { return scaled(secs, kNanosPerSecond); }

  // The count in the unit, divided with the quotient rounded toward zero.
  constexpr int64_t into_timestamp_nanos() const { return nanos_; }
  constexpr int64_t into_timestamp_micros() const { return nanos_ / 1'000; }
  constexpr int64_t into_timestamp_millis() const { return nanos_ / 1'000'000; }
  constexpr int64_t into_timestamp_secs() const { return nanos_ / kNanosPerSecond; }

  // This instant cut to `precision`: the count divided by the precision's
  // unit with the quotient rounded toward zero, times the unit (so -1.5 s
  // becomes -1 s). Nanoseconds returns the value unchanged.
  DateTime truncate(DateTimePrecision precision) const;

  // The calendar fields of this instant in UTC (offset 0).
  OffsetDateTime to_utc() const;

  // RFC 3339 in UTC: "1970-01-01T00:00:01.5Z"; the fraction appears only when
  // the nanoseconds within the second are not 0, as nine digits with the
  // trailing zeros removed.
  std::string debug_string() const;

  friend constexpr auto operator<=>(DateTime, DateTime) = default;

 private:
  explicit constexpr DateTime(int64_t nanos) : nanos_(nanos) {}
  static DateTime scaled(int64_t count, int64_t nanos_per_unit);

  int64_t nanos_ = 0;  // nanoseconds since the epoch
};

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_DATE_TIME_H_
