/*
 * Swaps TZ for an object's lifetime, calling tzset() after each change so that the C library takes
 * it up.
 */
#include "testing/scoped_time_zone.h"

#include <cstdlib>
#include <ctime>

namespace velmo::testing {

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  // Copied, because the setenv() below may invalidate getenv()'s pointer.
  if (const char* old = std::getenv("TZ")) old_ = old;
  setenv("TZ", tz, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (old_) {
    setenv("TZ", old_->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace velmo::testing
