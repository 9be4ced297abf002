// FirstValueWithDefault: a u64 column of any cardinality read as exactly one
// value per document: the document's first value, or a default when it has
// none. The rows of these values are the documents.
//
// The segment merge of a sorted index reads each segment's sort key through
// it: min_value() orders the segments, get_val(doc) is a document's key.
#ifndef SKELVAN_COLUMNAR_FIRST_VALUE_WITH_DEFAULT_H_
#define SKELVAN_COLUMNAR_FIRST_VALUE_WITH_DEFAULT_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "skelvan/columnar/column.h"
#include "skelvan/columnar/column_values.h"

namespace skelvan::columnar {

// Immutable; held as a shared ColumnValues<uint64_t> like any column values.
class FirstValueWithDefault final : public ColumnValuesImpl<FirstValueWithDefault, uint64_t> {
 public:
  FirstValueWithDefault(Column<uint64_t> column, uint64_t default_value)
      : column_(std::move(column)), default_value_(default_value) {}

  // The first value of `doc`, or the default when it has none (also when a
  // damaged index points past the stored values).
  uint64_t get_val(uint32_t doc) const override {
    return column_.first(doc).value_or(default_value_);
  }

  // The number of documents: 0 for an Empty index, the values for Full, the
  // rows an Optional index covers, the start offsets - 1 for Multivalued.
  uint32_t num_vals() const override;

  // Those of the stored values; the default is not taken into account, so a
  // document without a value may read below min_value().
  uint64_t min_value() const override { return column_.values()->min_value(); }
  uint64_t max_value() const override { return column_.values()->max_value(); }

  uint64_t default_value() const { return default_value_; }

 private:
  Column<uint64_t> column_;  // the wrapped column
  uint64_t default_value_;   // the value of a document without one
};

// The shared view of `column` with `default_value`.
inline std::shared_ptr<const ColumnValues<uint64_t>> first_value_with_default(
    Column<uint64_t> column, uint64_t default_value) {
  return std::make_shared<const FirstValueWithDefault>(std::move(column), default_value);
}

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_FIRST_VALUE_WITH_DEFAULT_H_
