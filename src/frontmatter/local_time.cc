#include "frontmatter/local_time.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace velmo::frontmatter {
namespace {

// Reads `min_digits` to `max_digits` ASCII digits at `pos`, then expects the
// separator `sep` (or the end when sep is 0).
bool read_field(std::string_view text, size_t& pos, size_t min_digits, size_t max_digits, char sep,
                int& out) {
  size_t n = 0;
  int value = 0;
  while (pos + n < text.size() && n < max_digits && text[pos + n] >= '0' && text[pos + n] <= '9') {
    value = value * 10 + (text[pos + n] - '0');
    ++n;
  }
  if (n < min_digits) return false;
  pos += n;
  out = value;
  if (sep == 0) return pos == text.size();
  if (pos >= text.size() || text[pos] != sep) return false;
  ++pos;
  return true;
}

bool same_fields(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
         a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

}  // namespace

std::string format_local_time(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::optional<int64_t> parse_local_time(std::string_view text) {
  int year, month, day, hour, minute, second;
  size_t pos = 0;
  if (!read_field(text, pos, 4, 4, '-', year) || !read_field(text, pos, 1, 2, '-', month) ||
      !read_field(text, pos, 1, 2, ' ', day) || !read_field(text, pos, 1, 2, ':', hour) ||
      !read_field(text, pos, 1, 2, ':', minute) || !read_field(text, pos, 1, 2, 0, second)) {
    return std::nullopt;
  }
  std::tm wanted{};
  wanted.tm_year = year - 1900;
  wanted.tm_mon = month - 1;
  wanted.tm_mday = day;
  wanted.tm_hour = hour;
  wanted.tm_min = minute;
  wanted.tm_sec = second;

  // The fields read as if they were UTC; a date that does not exist (month 13,
  // 30 February) comes back normalised and is refused.
  std::tm probe = wanted;
  const std::time_t naive = timegm(&probe);
  std::tm check{};
  if (gmtime_r(&naive, &check) == nullptr || !same_fields(check, wanted)) return std::nullopt;

  return local_fields_to_unix(wanted);
}

std::optional<int64_t> local_fields_to_unix(const std::tm& wanted) {
  // The fields read as if they were UTC give `naive`; the instants that
  // could carry them locally are `naive - offset` for the zone's offsets
  // around that time, two when the clock changes nearby. (mktime with a
  // forced daylight-saving flag would find them too, but in a zone without
  // summer time it probes for one through a year and a half of instants.)
  std::tm probe = wanted;
  const std::time_t naive = timegm(&probe);
  std::optional<int64_t> best;
  for (const std::time_t around : {naive - 86400, naive, naive + 86400}) {
    std::tm local{};
    if (localtime_r(&around, &local) == nullptr) continue;
    const std::time_t candidate = naive - local.tm_gmtoff;
    std::tm back{};
    if (localtime_r(&candidate, &back) == nullptr || !same_fields(back, wanted)) continue;
    if (!best || candidate < *best) best = candidate;
  }
  return best;
}

}  // namespace velmo::frontmatter
