// Local date and time texts "%Y-%m-%d %H:%M:%S" in the machine's time zone,
// through the C library's zone rules (read again from TZ by tzset()).
#ifndef VELMO_FRONTMATTER_LOCAL_TIME_H_
#define VELMO_FRONTMATTER_LOCAL_TIME_H_

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::frontmatter {

// `when` as local "%Y-%m-%d %H:%M:%S", e.g. "2026-11-14 10:15:00".
std::string format_local_time(std::time_t when);

// The instant named by the local date and time `text`, in Unix seconds.
// The text must be exactly "Y-M-D h:m:s" (a four-digit year, the other
// fields one or two digits, seconds required, no zone). A time that the zone
// repeats (clocks going back) gives the earlier instant; one it skips
// (clocks going forward) gives none.
std::optional<int64_t> parse_local_time(std::string_view text);

// The instant at which the local clock shows the date and time of `fields`
// (tm_year, tm_mon, tm_mday, tm_hour, tm_min, tm_sec; the rest ignored), in
// Unix seconds. Every offset the zone uses within a day of that time is
// tried and only the instants that read back as those fields are kept: a
// time the zone repeats gives the earlier one, a time it skips gives none.
// REQUIRES: the fields name a date that exists and a time within 00:00:00
// to 23:59:59.
std::optional<int64_t> local_fields_to_unix(const std::tm& fields);

}  // namespace velmo::frontmatter

#endif  // VELMO_FRONTMATTER_LOCAL_TIME_H_
