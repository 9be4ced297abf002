// BitUnpacker: reads one fixed-width bit stream (layout in bit_packer.h).
//
// The unpacker holds only the width; every call is given the stream's bytes.
// A value is one unaligned 8-byte little-endian load, a shift and a mask:
// widths up to 56 at any bit shift 0 to 7, and width 64 (always byte-aligned),
// fit one 8-byte window. Only values whose window runs past the end of the
// bytes (the last 7 bytes of a stream) take the slow path through a zeroed
// copy, so streams need no padding. Reads never touch memory outside the
// bytes they are given, whatever the row.
#ifndef SKELVAN_COLUMNAR_BIT_UNPACKER_H_
#define SKELVAN_COLUMNAR_BIT_UNPACKER_H_

#include <cstdint>
#include <span>
#include <vector>

#include "skelvan/columnar/column_values.h"
#include "skelvan/common/little_endian.h"

namespace skelvan::columnar {

class BitUnpacker {
 public:
  // REQUIRES: is_valid_num_bits(width) (checked: aborts otherwise; loaders
  // validate widths read from files before making an unpacker).
  explicit BitUnpacker(uint8_t width);

  uint8_t num_bits() const { return num_bits_; }
  uint64_t mask() const { return mask_; }

  // The value at `index` in the stream `data`. Bit addresses are computed in
  // 64 bits, so streams of 2^32 bits or more read correctly too. For an index
  // whose value lies past the end of `data` the result is unspecified (but no
  // byte outside `data` is read).
  uint64_t get(uint64_t index, std::span<const uint8_t> data) const {
    const uint64_t addr_bits = index * num_bits_;
    const uint64_t addr = addr_bits >> 3;
    const uint32_t shift = static_cast<uint32_t>(addr_bits & 7);
    if (addr + 8 <= data.size()) [[likely]] {
      return (common::load_le<uint64_t>(data.data() + addr) >> shift) & mask_;
    }
    if (num_bits_ == 0) return 0;
    return get_slow_path(addr, shift, data);
  }

  // The value whose bits start at byte `addr`, bit `shift`, read through a
  // zero-filled copy of the fewer than 8 bytes left from `addr`.
  uint64_t get_slow_path(uint64_t addr, uint32_t shift, std::span<const uint8_t> data) const;

  // Replaces the content of `positions` with the rows r of `rows` whose value
  // v satisfies range.low <= v <= range.high, ascending. Widths up to 32
  // decode 32 values at a time from byte-aligned positions and filter without
  // branches. REQUIRES: the stream holds every row of `rows` (checked:
  // "Requested index is out of bounds." aborts).
  void get_ids_for_value_range(ValueRange<uint64_t> range, RowRange rows,
                               std::span<const uint8_t> data,
                               std::vector<uint32_t>& positions) const;

 private:
  uint64_t mask_;     // 2^width - 1; all ones for width 64
  uint8_t num_bits_;  // width
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_BIT_UNPACKER_H_
