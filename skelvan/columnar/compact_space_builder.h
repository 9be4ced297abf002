// Choosing the gaps of the 128-bit value space that the compact-space codec
// removes (compact_space.h).
#ifndef SKELVAN_COLUMNAR_COMPACT_SPACE_BUILDER_H_
#define SKELVAN_COLUMNAR_COMPACT_SPACE_BUILDER_H_

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/columnar/compact_space.h"
#include "skelvan/common/io_error.h"

namespace skelvan::columnar {

// The bits a removed gap costs in the footer, against which the bits it
// saves over all rows are weighed.
inline constexpr uint64_t kCostPerBlankInBits = 36;

// Collects gaps (inclusive value ranges) to remove, in any order.
class CompactSpaceBuilder {
 public:
  void add_blank_range(uint128 start, uint128 end) { blanks_.emplace_back(start, end); }

  // The ranges between the gaps, numbered from code 1: before the first gap
  // (unless it starts at 0), between neighbouring gaps, after the last
  // (unless it ends at the top of the space); with no gap, the range 0 .. 0.
  // REQUIRES: no two gaps overlap or touch (checked: aborts with
  // "overlapping or adjacent ranges detected"); fewer than 2^32 values left.
  CompactSpace finish() &&;

 private:
  std::vector<std::pair<uint128, uint128>> blanks_;  // the gaps, inclusive
};

// The compact space of `distinct_values` (strictly ascending) over
// `num_rows` rows: the space outside the values is removed, then the gaps
// between them (at least three missing values each), largest first, but only
// sets of gaps that lower the code width by bits worth more over all rows
// than `cost_per_blank` bits per gap; while the width is above 32 bits every
// width-lowering set is removed. Fails with an invalid-input error when more
// than 32 bits of width remain (more than about 1.4 billion distinct values).
IoResult<CompactSpace> get_compact_space(std::span<const uint128> distinct_values,
                                         uint32_t num_rows, uint64_t cost_per_blank);

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_COMPACT_SPACE_BUILDER_H_
