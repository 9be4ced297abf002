// Calendar arithmetic for the corpus's dates. Generated times are wall-clock
// times with no zone attached: seconds since 1970-01-01 00:00:00 counted as
// if in UTC, so the text never depends on the machine's time zone.
#ifndef VELMO_BENCH_CORPUS_TIMESTAMP_H_
#define VELMO_BENCH_CORPUS_TIMESTAMP_H_

#include <cstdint>
#include <string>

namespace velmo::corpus {

struct CivilTime {
  int year;
  int month;  // 1..12
  int day;    // 1..31
  int hour;
  int minute;
  int second;
};

// The calendar time of `seconds` after the epoch (proleptic Gregorian).
CivilTime civil_time(int64_t seconds);

// Seconds from the epoch to midnight starting the day `year`-`month`-`day`.
int64_t unix_seconds(int year, int month, int day);

// Appends "%Y-%m-%d %H:%M:%S" for `seconds` to `out`.
void append_timestamp(std::string& out, int64_t seconds);

// Appends "%Y-%m-%d" for `seconds` to `out`.
void append_date(std::string& out, int64_t seconds);

}  // namespace velmo::corpus

#endif  // VELMO_BENCH_CORPUS_TIMESTAMP_H_
