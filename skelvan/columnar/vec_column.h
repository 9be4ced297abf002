// VecColumn: the column values of an in-memory array of u64.
//
// The linear codecs fit their lines on it (a buffered block of up to 512
// values); tests use it as a plain reference column.
#ifndef SKELVAN_COLUMNAR_VEC_COLUMN_H_
#define SKELVAN_COLUMNAR_VEC_COLUMN_H_

#include <cstdint>
#include <span>
#include <vector>

#include "skelvan/columnar/column_values.h"

namespace skelvan::columnar {

class VecColumn final : public ColumnValuesImpl<VecColumn, uint64_t> {
 public:
  // Takes `values` and finds their minimum and maximum.
  // REQUIRES: `values` is not empty.
  explicit VecColumn(std::vector<uint64_t> values);

  // REQUIRES: row < the array's length.
  uint64_t get_val(uint32_t row) const override { return values_[row]; }
  uint64_t min_value() const override { return min_; }
  uint64_t max_value() const override { return max_; }
  // The array's length, cut to 32 bits.
  uint32_t num_vals() const override { return static_cast<uint32_t>(values_.size()); }

  // One block copy of elements start .. start + output.size() - 1 (start is
  // not cut to 32 bits). REQUIRES: the block lies inside the array.
  void get_range(uint64_t start, std::span<uint64_t> output) const override;

  std::span<const uint64_t> values() const { return values_; }

 private:
  std::vector<uint64_t> values_;  // value of row r at index r
  uint64_t min_ = 0;              // smallest element
  uint64_t max_ = 0;              // largest element
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_VEC_COLUMN_H_
