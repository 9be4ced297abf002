// The column index of a merged column, built kind by kind from the column
// indexes of the sources and the merge's row order.
//
// Nothing is materialised per row: the rows with a value (Optional) and the
// start offsets (Multivalued) are streams over the sources, walked again by
// every pass the column index writer makes.
#ifndef SKELVAN_COLUMNAR_MERGED_COLUMN_INDEX_H_
#define SKELVAN_COLUMNAR_MERGED_COLUMN_INDEX_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "skelvan/columnar/cardinality.h"
#include "skelvan/columnar/column_index.h"
#include "skelvan/columnar/column_index_serializer.h"
#include "skelvan/columnar/iterable.h"
#include "skelvan/columnar/merge_row_order.h"

namespace skelvan::columnar {

// A merged column index, ready to be written. It owns its row source, which
// borrows a shuffled row order: that order must outlive it.
class MergedColumnIndex {
 public:
  // Every row has exactly one value.
  static MergedColumnIndex full() { return MergedColumnIndex(Cardinality::kFull, 0, nullptr); }
  // The rows of `rows_with_value` over `num_rows` rows.
  static MergedColumnIndex optional(std::unique_ptr<Iterable<uint32_t>> rows_with_value,
                                    uint32_t num_rows) {
    return MergedColumnIndex(Cardinality::kOptional, num_rows, std::move(rows_with_value));
  }
  // The start offsets of `start_offsets`.
  static MergedColumnIndex multivalued(std::unique_ptr<Iterable<uint32_t>> start_offsets) {
    return MergedColumnIndex(Cardinality::kMultivalued, 0, std::move(start_offsets));
  }

  Cardinality cardinality() const { return cardinality_; }
  // Optional: the rows with a value; Multivalued: the start offsets; null for Full.
  const Iterable<uint32_t>* source() const { return source_.get(); }
  // Optional: the number of rows covered.
  uint32_t num_rows() const { return num_rows_; }

  // The index as the column index writer takes it; borrows this object.
  SerializableColumnIndex serializable() const;

 private:
  MergedColumnIndex(Cardinality cardinality, uint32_t num_rows,
                    std::unique_ptr<Iterable<uint32_t>> source)
      : cardinality_(cardinality), num_rows_(num_rows), source_(std::move(source)) {}

  Cardinality cardinality_;
  uint32_t num_rows_;                           // Optional: rows covered
  std::unique_ptr<Iterable<uint32_t>> source_;  // rows with a value or start offsets
};

// The merged index of `indexes` (one per source, Empty where a source has no
// usable column) under `order`. Its cardinality is the largest of the
// sources' (stack), or of the sources' seen on their live rows only
// (shuffled; a source without deleted rows counts whole).
MergedColumnIndex merge_column_index(std::span<const ColumnIndex> indexes,
                                     const MergeRowOrder& order);

// The stacked index of cardinality `cardinality`: Full, Optional over the
// stacked rows, or Multivalued with the stacked start offsets.
// REQUIRES: `cardinality` is at least that of every index.
MergedColumnIndex merge_column_index_stacked(std::span<const ColumnIndex> indexes,
                                             Cardinality cardinality, const StackMergeOrder& order);

// The start offsets of `index` over `num_rows` rows (num_rows + 1 values):
// Empty all 0; Full 0, 1, ..., num_rows; Optional the rank of rows 0 to
// num_rows - 1, then the number of rows with a value; Multivalued its start
// offsets as stored. The iterator borrows `index`.
std::unique_ptr<ValueIter<uint32_t>> convert_column_opt_to_multivalued_index(
    const ColumnIndex& index, uint32_t num_rows);

// The number of values of `row` in `index`: 0 or 1 for Empty, Full and
// Optional, the start offset difference for Multivalued.
inline uint32_t num_values_of_row(const ColumnIndex& index, uint32_t row) {
  const RowRange rows = index.value_row_ids(row);
  return rows.end > rows.start ? rows.end - rows.start : 0;
}

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_MERGED_COLUMN_INDEX_H_
