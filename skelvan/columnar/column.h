// Column<T>: a column of a columnar file opened as values of T: its column
// index (which documents have which value rows) and its values.
#ifndef SKELVAN_COLUMNAR_COLUMN_H_
#define SKELVAN_COLUMNAR_COLUMN_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "skelvan/columnar/cardinality.h"
#include "skelvan/columnar/column_index.h"
#include "skelvan/columnar/column_values.h"

namespace skelvan::columnar {

// Immutable; copies share the index and the values. May be read by any
// number of threads at once.
template <class T>
class Column {
 public:
  Column(ColumnIndex index, std::shared_ptr<const ColumnValues<T>> values)
      : index_(std::move(index)), values_(std::move(values)) {}

  const ColumnIndex& index() const { return index_; }
  const std::shared_ptr<const ColumnValues<T>>& values() const { return values_; }

  Cardinality cardinality() const { return index_.cardinality(); }
  // The number of documents the index covers.
  uint32_t num_docs() const { return index_.num_docs(values_->num_vals()); }

  // The first value of `doc`, or none when it has no value.
  std::optional<T> first(uint32_t doc) const {
    const RowRange rows = value_rows(doc);
    if (rows.start >= rows.end) return std::nullopt;
    return values_->get_val(rows.start);
  }

  // Every value of `doc`, in value-row order.
  std::vector<T> values_for_doc(uint32_t doc) const {
    const RowRange rows = value_rows(doc);
    std::vector<T> out;
    out.reserve(rows.end - rows.start);
    for (uint32_t row = rows.start; row < rows.end; ++row) out.push_back(values_->get_val(row));
    return out;
  }

  T min_value() const { return values_->min_value(); }
  T max_value() const { return values_->max_value(); }

  // The value rows of `doc`, cut to the rows the values hold: the offsets of
  // a damaged index may reach billions of rows past them. With value(), the
  // walk over a document's values that allocates nothing.
  RowRange value_rows(uint32_t doc) const {
    RowRange rows = index_.value_row_ids(doc);
    rows.end = std::min(rows.end, values_->num_vals());
    rows.start = std::min(rows.start, rows.end);
    return rows;
  }
  // The value of `row`. REQUIRES: row lies in a range value_rows gave.
  T value(uint32_t row) const { return values_->get_val(row); }

 private:
  ColumnIndex index_;                              // documents -> value rows
  std::shared_ptr<const ColumnValues<T>> values_;  // one per value row
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_COLUMN_H_
