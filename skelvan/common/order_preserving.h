// Order-preserving images of numbers as u64: a < b exactly when the images
// compare a' < b'. Terms, stored floats and the columnar store all write
// numbers through these maps, so byte-wise range scans see numeric order.
#ifndef SKELVAN_COMMON_ORDER_PRESERVING_H_
#define SKELVAN_COMMON_ORDER_PRESERVING_H_

#include <bit>
#include <cstdint>

namespace skelvan {

inline constexpr uint64_t kHighBit = uint64_t{1} << 63;

// Signed values (and dates, as signed nanosecond counts): the top bit
// inverted, so the minimum maps to 0, -1 to 2^63 - 1 and 0 to 2^63.
constexpr uint64_t i64_to_u64(int64_t value) { return static_cast<uint64_t>(value) ^ kHighBit; }
constexpr int64_t u64_to_i64(uint64_t image) { return static_cast<int64_t>(image ^ kHighBit); }

// Doubles: the bits of a value whose sign bit is clear get the sign bit set;
// the bits of a value whose sign bit is set are all inverted. The test is on
// the sign bit, so -0.0 maps to 2^63 - 1 and +0.0 to 2^63; negative NaNs
// sort below -inf and positive ones above +inf.
constexpr uint64_t f64_to_u64(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  return (bits & kHighBit) == 0 ? bits ^ kHighBit : ~bits;
}
constexpr double u64_to_f64(uint64_t image) {
  return std::bit_cast<double>((image & kHighBit) != 0 ? image ^ kHighBit : ~image);
}

}  // namespace skelvan

#endif  // SKELVAN_COMMON_ORDER_PRESERVING_H_
