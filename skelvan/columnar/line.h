// Line: the integer line model of the linear codecs.
//
// The slope is a signed fixed-point number with 32 fractional bits held in
// two's complement; the line at x is (x * slope, read as i64, shifted right
// arithmetically by 32) + intercept, all modulo 2^64. Byte form: VInt slope,
// VInt intercept (2 to 20 bytes).
#ifndef SKELVAN_COLUMNAR_LINE_H_
#define SKELVAN_COLUMNAR_LINE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "skelvan/columnar/column_values.h"
#include "skelvan/common/io_error.h"

namespace skelvan::columnar {

struct Line {
  uint64_t slope = 0;      // fixed point, 32 fractional bits, two's complement
  uint64_t intercept = 0;  // added modulo 2^64

  uint64_t eval(uint32_t x) const {
    const auto product = static_cast<int64_t>(uint64_t{x} * slope);
    return static_cast<uint64_t>(product >> 32) + intercept;
  }

  // Fits a line through the first and the last value, then lowers it to
  // the smallest offset candidate so that residuals value(i) - line(i) start
  // near 0. A rise or fall of 2^32 or more gives slope 0. One value gives
  // slope 0 and intercept 0. REQUIRES: at least one value.
  static Line train(std::span<const uint64_t> values);
  static Line train(const ColumnValues<uint64_t>& values);

  size_t num_bytes() const;
  void serialize_into(std::vector<uint8_t>& out) const;
  // Reads the byte form from the front of `cursor` and advances past it;
  // "Reach end of buffer while reading VInt" when cut short.
  static IoResult<Line> deserialize(std::span<const uint8_t>& cursor);

  friend bool operator==(const Line&, const Line&) = default;
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_LINE_H_
