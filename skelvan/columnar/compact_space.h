// CompactSpace: the covered ranges of the 128-bit value space of a column,
// numbered consecutively from code 1 (the compact codes).
//
// Columns of IP addresses hold a few values scattered over 2^128. The
// compact-space codec cuts the large empty gaps out of that space and stores
// each row's position in what is left. Code 0 is never a value's code.
//
// Byte form (inside the codec's footer, compact_space_compressor.h):
//   VInt        the number of ranges
//   per range   VIntU128 start - end of the previous range (the first: start)
//               VIntU128 end - start
#ifndef SKELVAN_COLUMNAR_COMPACT_SPACE_H_
#define SKELVAN_COLUMNAR_COMPACT_SPACE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skelvan/columnar/monotonic_mapping.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"

namespace skelvan::columnar {

// One covered range [start, end] of values and the code of its start.
struct RangeMapping {
  uint128 start = 0;           // first value, inclusive
  uint128 end = 0;             // last value, inclusive
  uint32_t compact_start = 0;  // code of `start`

  // The number of values covered, as u32 (a range of a valid space covers
  // fewer than 2^32 values).
  uint32_t range_length() const { return static_cast<uint32_t>(end - start + 1); }
  // The code of `end`.
  uint32_t compact_end() const { return compact_start + static_cast<uint32_t>(end - start); }

  friend bool operator==(const RangeMapping&, const RangeMapping&) = default;
};

// Where a value falls: its code when a range covers it, and the index of that
// range, or else the index of the first range above it.
struct CompactLookup {
  std::optional<uint32_t> code;  // the value's code, when covered
  size_t position = 0;           // the covering range, or the first range above
};

// Ascending, disjoint ranges whose codes run on without holes from 1.
// Immutable; mapping either way is a binary search over the ranges.
class CompactSpace {
 public:
  // Numbers `ranges` from code 1. REQUIRES: ranges non-empty, ascending and
  // disjoint, covering fewer than 2^32 values in all (checked: aborts).
  static CompactSpace from_ranges(std::span<const std::pair<uint128, uint128>> ranges);

  std::span<const RangeMapping> ranges() const { return ranges_; }

  // The largest code: the code of the last range's end.
  uint32_t amplitude_compact_space() const { return ranges_.back().compact_end(); }

  CompactLookup u128_to_compact(uint128 value) const;

  // The value of `code`. Code 0 has no value; it gives the start of the first
  // range (codes read from damaged bytes never lead outside the ranges).
  uint128 compact_to_u128(uint32_t code) const;

  // The byte form above.
  IoResult<void> serialize(common::Write& writer) const;
  void serialize_into(std::vector<uint8_t>& out) const;

  // Reads the byte form from the front of `cursor` and advances past it.
  // Errors: a VInt cut short, "Reach end of buffer while reading VInt"; no
  // range, ranges that overlap or leave the 128-bit space, or more than
  // 2^32 - 1 values in all (invalid data).
  static IoResult<CompactSpace> deserialize(std::span<const uint8_t>& cursor);

  friend bool operator==(const CompactSpace&, const CompactSpace&) = default;

 private:
  explicit CompactSpace(std::vector<RangeMapping> ranges) : ranges_(std::move(ranges)) {}

  std::vector<RangeMapping> ranges_;  // ascending, never empty
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_COMPACT_SPACE_H_
