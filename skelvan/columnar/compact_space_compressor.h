// CompactSpaceCompressor: writes 128-bit values as compact codes.
//
// Byte layout written by compress_into (after the caller's header, see
// u128_based_column_values.h):
//   codes          ceil(rows * w / 8) bytes: every row's compact code as a
//                  bit stream of width w (bit_packer.h), w = bit width of the
//                  largest code
//   footer         flags          u64 LE, 0 (ignored when read)
//                  minimum value  VIntU128
//                  maximum value  VIntU128
//                  rows           VIntU128 (read back as its low 32 bits)
//                  w              1 byte
//                  compact space  (compact_space.h)
//   footer length  u32 LE, the footer's byte count
#ifndef SKELVAN_COLUMNAR_COMPACT_SPACE_COMPRESSOR_H_
#define SKELVAN_COLUMNAR_COMPACT_SPACE_COMPRESSOR_H_

#include <cstdint>
#include <vector>

#include "skelvan/columnar/compact_space.h"
#include "skelvan/columnar/iterable.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"

namespace skelvan::columnar {

class CompactSpaceCompressor {
 public:
  // One pass over `values`: counts the rows, collects the distinct values and
  // chooses the compact space (get_compact_space, 36 bits per gap). Fails
  // when the codes would need more than 32 bits.
  static IoResult<CompactSpaceCompressor> train_from(ValueIter<uint128>& values);

  // Writes the codes of `values` (the same values as trained on), the footer
  // and its length. A value the training did not see fails with the
  // invalid-data error "Could not convert value to compact_space. This is a
  // bug."; writer errors are returned unchanged.
  IoResult<void> compress_into(ValueIter<uint128>& values, common::Write& writer) const;

  const CompactSpace& compact_space() const { return compact_space_; }
  uint8_t num_bits() const { return num_bits_; }
  uint128 min_value() const { return min_value_; }
  uint128 max_value() const { return max_value_; }
  uint32_t num_rows() const { return num_rows_; }

  // The footer's bytes (without its length).
  std::vector<uint8_t> footer() const;

 private:
  CompactSpaceCompressor(CompactSpace space, uint128 min, uint128 max, uint32_t num_rows);

  CompactSpace compact_space_;  // the covered ranges
  uint128 min_value_;           // smallest value; 0 for no rows
  uint128 max_value_;           // largest value; 0 for no rows
  uint32_t num_rows_;           // number of values
  uint8_t num_bits_;            // width of the codes
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_COMPACT_SPACE_COMPRESSOR_H_
