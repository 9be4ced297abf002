// Temporary: the engine's checked abort, until the shared one is available.
#ifndef SKELVAN_FST_CHECK_H_
#define SKELVAN_FST_CHECK_H_

#include <cstdio>
#include <cstdlib>

// Prints the file, line and message to stderr and aborts when the condition is false, whether or
// not NDEBUG is defined. The do-while wrapper makes each use a single statement, even in an
// unbraced if-else.
#define SKELVAN_CHECK(condition, message)                                           \
  do {                                                                              \
    if (!(condition)) [[unlikely]] {                                                \
      std::fprintf(stderr, "[skelvan] %s:%d: %s\n", __FILE__, __LINE__, (message)); \
      std::abort();                                                                 \
    }                                                                               \
  } while (false)

#endif  // SKELVAN_FST_CHECK_H_
