/*
 * Turns a byte count into text by scanning the units from the largest down.
 */
#include "skelvan/common/byte_count.h"

#include <fmt/core.h>

namespace skelvan::common {

std::string ByteCount::to_string() const {
  if (bytes < 1'000) return fmt::format("{} B", bytes);
  struct Unit {
    uint64_t size;
    const char* name;
  };
  static constexpr Unit kUnits[] = {
      {1'000'000'000'000'000, "PB"},
      {1'000'000'000'000, "TB"},
      {1'000'000'000, "GB"},
      {1'000'000, "MB"},
      {1'000, "KB"},
  };
  // The descending order matters: the first size not above the count wins, so 2,345,678,901 passes
  // PB and TB and stops at GB.
  for (const Unit& unit : kUnits) {
    if (bytes >= unit.size) {
      return fmt::format("{:.2f} {}", static_cast<double>(bytes) / static_cast<double>(unit.size),
                         unit.name);
    }
  }
  return fmt::format("{} B", bytes);  // not reached: bytes >= 1,000 here
}

}  // namespace skelvan::common
