/*
 * Finds the extremes once at construction, after rejecting an empty array, and serves
 * bounds-checked block copies.
 */
#include "skelvan/columnar/vec_column.h"

#include <algorithm>
#include <utility>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::columnar {

VecColumn::VecColumn(std::vector<uint64_t> values) : values_(std::move(values)) {
  SKELVAN_CHECK(!values_.empty(), "VecColumn needs at least one value");
  const auto [lo, hi] = std::ranges::minmax_element(values_);
  min_ = *lo;
  max_ = *hi;
}

void VecColumn::get_range(uint64_t start, std::span<uint64_t> output) const {
  // Subtracting after the first test avoids the overflow that start + size could hit; start ==
  // size passes with an empty output.
  SKELVAN_CHECK(start <= values_.size() && output.size() <= values_.size() - start,
                "VecColumn::get_range beyond the values");
  std::copy_n(values_.begin() + static_cast<std::ptrdiff_t>(start), output.size(), output.begin());
}

}  // namespace skelvan::columnar
