// EmptyColumnValues: the values of a column with no rows.
#ifndef SKELVAN_COLUMNAR_EMPTY_COLUMN_VALUES_H_
#define SKELVAN_COLUMNAR_EMPTY_COLUMN_VALUES_H_

#include <cstdint>

#include "skelvan/columnar/column_values.h"

namespace skelvan::columnar {

class EmptyColumnValues final : public ColumnValuesImpl<EmptyColumnValues, uint64_t> {
 public:
  // There is no row; reads give 0 and searches find nothing.
  uint64_t get_val(uint32_t) const override { return 0; }
  uint64_t min_value() const override { return 0; }
  uint64_t max_value() const override { return 0; }
  uint32_t num_vals() const override { return 0; }
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_EMPTY_COLUMN_VALUES_H_
