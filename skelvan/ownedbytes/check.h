// SKELVAN_CHECK: the engine's checked abort for in-memory invariants.
//
// Only faults of the program itself may be checked this way (a caller cutting
// outside a buffer it sized, an id beyond a set it made). Anything read from a
// file is validated and reported as an error instead.
#ifndef SKELVAN_OWNEDBYTES_CHECK_H_
#define SKELVAN_OWNEDBYTES_CHECK_H_

#include <string_view>

namespace skelvan {

// Writes "[skelvan] file:line: message" to standard error and aborts.
[[noreturn]] void check_failed(const char* file, int line, std::string_view message);

}  // namespace skelvan

// Aborts with `message` unless `condition` holds. `message` (any expression
// convertible to std::string_view, such as a fmt::format call) is evaluated
// only on failure.
#define SKELVAN_CHECK(condition, message)                     \
  do {                                                        \
    if (!(condition)) [[unlikely]] {                          \
      ::skelvan::check_failed(__FILE__, __LINE__, (message)); \
    }                                                         \
  } while (false)

#endif  // SKELVAN_OWNEDBYTES_CHECK_H_
