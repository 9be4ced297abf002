// ByteCount: a number of bytes with a human-readable display.
#ifndef SKELVAN_COMMON_BYTE_COUNT_H_
#define SKELVAN_COMMON_BYTE_COUNT_H_

#include <compare>
#include <cstdint>
#include <string>

namespace skelvan::common {

struct ByteCount {
  uint64_t bytes = 0;

  // Decimal units: below 1,000 the count and " B" ("999 B"); otherwise the
  // count divided by the largest of KB = 1e3, MB = 1e6, GB = 1e9, TB = 1e12,
  // PB = 1e15 that does not exceed it, with exactly two decimals, a space and
  // the unit ("1.50 KB", "1000.00 KB" for 999,999). The debug form is the same.
  std::string to_string() const;

  friend auto operator<=>(ByteCount, ByteCount) = default;
};

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_BYTE_COUNT_H_
