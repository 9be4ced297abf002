/*
 * Tests the date code against fixed values, random instants and malformed text. Two helpers carry
 * most fixed instants from text through parse_rfc3339 and from_utc to a nanosecond count, so a
 * failure there may come from either step. The remaining tests start from raw counts and check
 * formatting, truncation, unit conversion and clamping, and the last one checks the precision
 * names.
 */
#include "skelvan/common/date_time.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace skelvan::common {
namespace {

constexpr int64_t kSecond = DateTime::kNanosPerSecond;

// Text that does not parse records a failure and yields the default fields, the epoch, so the
// calling test goes on. A gtest ASSERT would not compile here, since it needs a function returning
// void.
OffsetDateTime parsed(std::string_view text) {
  auto t = parse_rfc3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(OffsetDateTime{});
}

int64_t nanos_of(std::string_view text) {
  auto dt = DateTime::from_utc(parsed(text));
  EXPECT_TRUE(dt.has_value()) << text;
  return dt ? dt->into_timestamp_nanos() : 0;
}

TEST(DateTime, FromUtcAppliesTheOffset) {
  // An offset is local time minus UTC, so it is subtracted: 3600 s - 3600 s = 0.
  EXPECT_EQ(nanos_of("1970-01-01T01:00:00+01:00"), 0);
  EXPECT_EQ(nanos_of("1969-12-31T19:00:00-05:00"), 0);
  EXPECT_EQ(nanos_of("1970-01-01T00:00:00Z"), 0);
  // Values checked with an independent calendar implementation.
  EXPECT_EQ(nanos_of("2000-02-29T12:00:00Z"), 951825600 * kSecond);
  EXPECT_EQ(nanos_of("2024-12-31T23:59:59Z"), 1735689599 * kSecond);
  // 1900 is no leap year although 4 divides it. The date lies 25,567 days before the epoch, and
  // 25,567 * 86,400 = 2,208,988,800.
  EXPECT_EQ(nanos_of("1900-01-01T00:00:00Z"), -2208988800 * kSecond);
  // 10:30 less 2:30 is 08:00, and the fraction .25 adds a quarter of a second.
  EXPECT_EQ(nanos_of("2025-06-01T10:30:00.25+02:30"),
            nanos_of("2025-06-01T08:00:00Z") + kSecond / 4);
}

TEST(DateTime, RangeEndsAndBeyond) {
  // The whole seconds here are -9,223,372,037, whose nanoseconds alone do not fit in 64 bits;
  // adding 145,224,192 ns brings the sum to exactly the minimum.
  EXPECT_EQ(nanos_of("1677-09-21T00:12:43.145224192Z"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(nanos_of("2262-04-11T23:47:16.854775807Z"), std::numeric_limits<int64_t>::max());
  // One nanosecond beyond each end must give none, not a clamped value as the from_timestamp
  // functions do.
  EXPECT_FALSE(DateTime::from_utc(parsed("1677-09-21T00:12:43.145224191Z")).has_value());
  EXPECT_FALSE(DateTime::from_utc(parsed("2262-04-11T23:47:16.854775808Z")).has_value());
  EXPECT_FALSE(DateTime::from_utc(parsed("9999-12-31T23:59:59Z")).has_value());
  EXPECT_FALSE(DateTime::from_utc(parsed("0000-01-01T00:00:00Z")).has_value());

  EXPECT_EQ(DateTime::from_timestamp_nanos(std::numeric_limits<int64_t>::min()).debug_string(),
            "1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(DateTime::from_timestamp_nanos(std::numeric_limits<int64_t>::max()).debug_string(),
            "2262-04-11T23:47:16.854775807Z");
}

TEST(DateTime, DebugForm) {
  struct Case {
    int64_t nanos;
    const char* text;
  };
  // The negative rows check that the count is floored to a second before the epoch, and the last
  // row that zeros leading the fraction are kept while trailing ones go.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1'500'000'000, "1970-01-01T00:00:01.5Z"},
      {1, "1970-01-01T00:00:00.000000001Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {-kSecond, "1969-12-31T23:59:59Z"},
      {951825600 * kSecond + 120'000, "2000-02-29T12:00:00.00012Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTime::from_timestamp_nanos(c.nanos).debug_string(), c.text) << c.nanos;
  }
}

TEST(DateTime, CalendarFieldsRoundTrip) {
  // The fixed seed gives the same instants on every run. The cast spreads them over the whole
  // 64-bit range, so about half lie before the epoch.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const DateTime dt = DateTime::from_timestamp_nanos(static_cast<int64_t>(rng()));
    const OffsetDateTime fields = dt.to_utc();
    // from_utc returns an optional, so an empty result fails this comparison too.
    EXPECT_EQ(DateTime::from_utc(fields), dt) << dt.debug_string();
    // The text ends in "Z", which parses to offset 0, the same offset to_utc leaves in the fields.
    EXPECT_EQ(parse_rfc3339(dt.debug_string()), fields) << dt.debug_string();
  }
}

TEST(DateTime, TruncationRoundsTowardZero) {
  struct Case {
    int64_t nanos;
    DateTimePrecision precision;
    int64_t want;
  };
  // The negative rows tell rounding toward zero from flooring: -1.5 s must become -1 s, where a
  // floor would give -2 s. The row with the minimum checks that the cut stays within 64 bits.
  const Case cases[] = {
      {-1'500'000'000, DateTimePrecision::kSeconds, -1'000'000'000},
      {1'500'000'000, DateTimePrecision::kSeconds, 1'000'000'000},
      {1'234'567'891, DateTimePrecision::kMilliseconds, 1'234'000'000},
      {-1'234'567'891, DateTimePrecision::kMicroseconds, -1'234'567'000},
      {-1'234'567'891, DateTimePrecision::kNanoseconds, -1'234'567'891},
      {std::numeric_limits<int64_t>::min(), DateTimePrecision::kSeconds,
       std::numeric_limits<int64_t>::min() / kSecond * kSecond},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTime::from_timestamp_nanos(c.nanos).truncate(c.precision).into_timestamp_nanos(),
              c.want)
        << c.nanos;
  }
}

TEST(DateTime, UnitConversions) {
  EXPECT_EQ(DateTime::from_timestamp_micros(-3).into_timestamp_nanos(), -3000);
  EXPECT_EQ(DateTime::from_timestamp_millis(2).into_timestamp_nanos(), 2'000'000);
  EXPECT_EQ(DateTime::from_timestamp_secs(-2).into_timestamp_nanos(), -2 * kSecond);
  // -1999 ns is -1.999 µs and gives -1, since the quotient is rounded toward zero.
  EXPECT_EQ(DateTime::from_timestamp_nanos(-1999).into_timestamp_micros(), -1);
  EXPECT_EQ(DateTime::from_timestamp_nanos(1'999'999'999).into_timestamp_secs(), 1);
  EXPECT_EQ(DateTime::from_timestamp_nanos(1'999'999).into_timestamp_millis(), 1);
  // Counts beyond the range clamp instead of overflowing.
  EXPECT_EQ(
      DateTime::from_timestamp_secs(std::numeric_limits<int64_t>::max()).into_timestamp_nanos(),
      std::numeric_limits<int64_t>::max());
  EXPECT_EQ(
      DateTime::from_timestamp_micros(std::numeric_limits<int64_t>::min()).into_timestamp_nanos(),
      std::numeric_limits<int64_t>::min());
  EXPECT_LT(DateTime::from_timestamp_secs(1), DateTime::from_timestamp_secs(2));
}

TEST(Rfc3339, AcceptsTheGrammarAndRefusesTheRest) {
  // Covers lower-case "t" and "z" and a twelve-digit fraction, of which only the first nine digits
  // count.
  const OffsetDateTime t = parsed("2023-07-04t05:06:07.123456789123z");
  EXPECT_EQ(t, (OffsetDateTime{2023, 7, 4, 5, 6, 7, 123456789, 0}));
  EXPECT_EQ(parsed("2023-07-04 05:06:07-01:30").offset_seconds, -5400);
  EXPECT_EQ(parsed("2024-02-29T00:00:00.5Z").nanosecond, 500'000'000u);

  // The rows mix text of the wrong shape with well-formed text that names an impossible date, time
  // or offset; both kinds must give none.
  const char* bad[] = {
      "",
      "2023-07-04",
      "2023-07-04T05:06Z",
      "2023-07-04T05:06:07",  // no offset
      "2023-7-04T05:06:07Z",
      "2023-07-04T05:06:07.Z",  // empty fraction
      "2023-07-04T05:06:07+0100",
      "2023-07-04T05:06:07Z ",
      "2023-02-29T00:00:00Z",  // not a leap year
      "2023-13-01T00:00:00Z",
      "2023-04-31T00:00:00Z",
      "2023-01-01T24:00:00Z",
      "2023-01-01T23:60:00Z",
      "2016-12-31T23:59:60Z",  // leap second
      "2023-01-01T00:00:00+24:00",
      "+2023-01-01T00:00:00Z",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
}

TEST(DateTimePrecision, Names) {
  // The three arrays are matched by index, so their order must be the same.
  const DateTimePrecision all[] = {DateTimePrecision::kSeconds, DateTimePrecision::kMilliseconds,
                                   DateTimePrecision::kMicroseconds,
                                   DateTimePrecision::kNanoseconds};
  const char* names[] = {"seconds", "milliseconds", "microseconds", "nanoseconds"};
  const char* debug_names[] = {"Seconds", "Milliseconds", "Microseconds", "Nanoseconds"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(date_time_precision_name(all[i]), names[i]);
    EXPECT_EQ(date_time_precision_debug_name(all[i]), debug_names[i]);
    EXPECT_EQ(date_time_precision_from_name(names[i]), all[i]);
  }
  // The lookup takes neither the debug name nor a shortened name.
  EXPECT_FALSE(date_time_precision_from_name("Seconds").has_value());
  EXPECT_FALSE(date_time_precision_from_name("second").has_value());
}

}  // namespace
}  // namespace skelvan::common
