/*
 * Decides which stretches of the 128-bit space get no codes, weighing footer size against code
 * width. get_compact_space drops the space outside the values, then draws inner gaps from a heap
 * and hands them to the builder only in sets that pay. finish turns the collected gaps inside out
 * into covered ranges, which CompactSpace::from_ranges numbers.
 */
#include "skelvan/columnar/compact_space_builder.h"

#include <algorithm>
#include <bit>
#include <queue>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::columnar {

namespace {

constexpr uint128 kU128Max = ~uint128{0};

uint32_t bit_width_u128(uint128 v) {
  const auto high = static_cast<uint64_t>(v >> 64);
  if (high != 0) return 64 + static_cast<uint32_t>(std::bit_width(high));
  return static_cast<uint32_t>(std::bit_width(static_cast<uint64_t>(v)));
}

// A gap between two neighbouring values, considered for removal.
struct BlankRange {
  uint128 start;  // inclusive
  uint128 end;    // inclusive
  uint128 size() const { return end - start + 1; }
};

// Orders the heap by size only, largest on top.
struct SmallerBlank {
  bool operator()(const BlankRange& a, const BlankRange& b) const { return a.size() < b.size(); }
};

}  // namespace

CompactSpace CompactSpaceBuilder::finish() && {
  // Gaps arrive by size, not position, while the check and the loops below compare neighbours
  // only.
  std::sort(blanks_.begin(), blanks_.end());
  for (size_t i = 1; i < blanks_.size(); ++i) {
    // Touching gaps would leave an empty covered range between them.
    SKELVAN_CHECK(
        blanks_[i - 1].second < blanks_[i].first && blanks_[i].first - blanks_[i - 1].second >= 2,
        "overlapping or adjacent ranges detected");
  }
  std::vector<std::pair<uint128, uint128>> covered;
  if (blanks_.empty()) {
    // A space needs at least one range, so a column without values still gets code 1.
    covered.emplace_back(0, 0);
  } else {
    if (blanks_.front().first != 0) covered.emplace_back(0, blanks_.front().first - 1);
    for (size_t i = 1; i < blanks_.size(); ++i) {
      covered.emplace_back(blanks_[i - 1].second + 1, blanks_[i].first - 1);
    }
    // Without this test, a gap reaching the top would wrap second + 1 to 0.
    if (blanks_.back().second != kU128Max)
      covered.emplace_back(blanks_.back().second + 1, kU128Max);
  }
  return CompactSpace::from_ranges(covered);
}

IoResult<CompactSpace> get_compact_space(std::span<const uint128> distinct_values,
                                         uint32_t num_rows, uint64_t cost_per_blank) {
  CompactSpaceBuilder builder;
  if (distinct_values.empty()) return std::move(builder).finish();

  std::priority_queue<BlankRange, std::vector<BlankRange>, SmallerBlank> blanks;
  for (size_t i = 1; i < distinct_values.size(); ++i) {
    const uint128 a = distinct_values[i - 1];
    const uint128 b = distinct_values[i];
    // At least three values missing between a and b.
    if (b - a >= 4) blanks.push({a + 1, b - 1});
  }

  const uint128 min = distinct_values.front();
  const uint128 max = distinct_values.back();
  // Adding 1 to the full span would wrap to 0, so it saturates.
  uint128 amplitude = (max - min == kU128Max) ? kU128Max : max - min + 1;
  uint32_t bits = bit_width_u128(amplitude);
  // The space outside the values costs nothing to remove and never counts.
  if (min != 0) builder.add_blank_range(0, min - 1);
  if (max != kU128Max) builder.add_blank_range(max + 1, kU128Max);

  std::vector<BlankRange> staged;
  uint128 staged_size = 0;
  // Gaps stay staged until together they narrow the codes enough to pay; those left over at the
  // end stay covered. Values 10 and 1000 span 991 codes, 10 bits; without the 989 between them 2
  // codes remain, 2 bits. Over 4 rows that saves 32 bits, less than the cost of 36, so the gap
  // stays; over 5 rows it saves 40 and goes.
  while (!blanks.empty()) {
    staged.push_back(blanks.top());
    staged_size += blanks.top().size();
    blanks.pop();
    const uint128 new_amplitude = amplitude - staged_size;
    const uint32_t new_bits = bit_width_u128(new_amplitude);
    if (new_bits == bits) continue;
    const uint64_t saved = uint64_t{bits - new_bits} * num_rows;
    if (bits <= 32 && staged.size() * cost_per_blank >= saved) continue;
    amplitude = new_amplitude;
    bits = new_bits;
    for (const BlankRange& blank : staged) builder.add_blank_range(blank.start, blank.end);
    staged.clear();
    staged_size = 0;
  }
  // Caught before finish, where from_ranges would abort on so many values.
  if (bits > 32) {
    return std::unexpected(IoError::make(
        IoErrorKind::kInvalidInput,
        "Too many distinct values for the compact space: codes need more than 32 bits"));
  }
  return std::move(builder).finish();
}

}  // namespace skelvan::columnar
