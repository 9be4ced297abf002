// ScopedTimeZone: the process's local time zone set for one test (TZ, read
// again by tzset()) and the old setting put back afterwards. A named zone
// ("Europe/Berlin") needs the system's zone database; a POSIX rule string
// ("EST5EDT,M3.2.0,M11.1.0") needs none.
#ifndef VELMO_TESTING_SCOPED_TIME_ZONE_H_
#define VELMO_TESTING_SCOPED_TIME_ZONE_H_

#include <optional>
#include <string>

namespace velmo::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;  // TZ before; none when it was unset
};

}  // namespace velmo::testing

#endif  // VELMO_TESTING_SCOPED_TIME_ZONE_H_
