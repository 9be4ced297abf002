// ColumnStats: the statistics that open every encoded u64 value sequence.
//
// Byte form, four VInts, 4 to 40 bytes:
//   minimum, gcd, (maximum - minimum) / gcd, number of rows
// The maximum is not stored; a reader computes minimum + gcd * reduced
// amplitude in wrapping 64-bit arithmetic. Invariant: maximum - minimum is a
// multiple of gcd, which is never 0.
#ifndef SKELVAN_COLUMNAR_COLUMN_STATS_H_
#define SKELVAN_COLUMNAR_COLUMN_STATS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::columnar {

struct ColumnStats {
  uint64_t gcd = 1;        // gcd of the differences between values; 1 for < 2 distinct values
  uint64_t min_value = 0;  // smallest value; 0 when there is none
  uint64_t max_value = 0;  // largest value; 0 when there is none
  uint32_t num_rows = 0;   // number of values

  uint64_t amplitude() const { return max_value - min_value; }
  // (maximum - minimum) / gcd.
  uint64_t reduced_amplitude() const { return amplitude() / gcd; }

  // Length of the byte form, computed without writing.
  size_t num_bytes() const;
  // Appends the byte form to `out`.
  void serialize_into(std::vector<uint8_t>& out) const;
  IoResult<void> serialize(common::Write& writer) const;

  // Reads the byte form from the front of `bytes` and advances past it. A
  // VInt cut short fails with "Reach end of buffer while reading VInt", a gcd
  // of 0 with "GCD of 0 is forbidden" (both invalid data). Only the low 32
  // bits of the stored number of rows are kept.
  static IoResult<ColumnStats> deserialize(ownedbytes::OwnedBytes& bytes);

  friend bool operator==(const ColumnStats&, const ColumnStats&) = default;
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_COLUMN_STATS_H_
