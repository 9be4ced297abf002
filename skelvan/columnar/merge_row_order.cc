/*
 * Turns the sources' row counts into a row order for a merge. Stacking keeps one running total per
 * source, so its cost does not depend on the rows, while dropping deleted rows spells out one
 * address per output row.
 */
#include "skelvan/columnar/merge_row_order.h"

#include "skelvan/columnar/columnar_reader.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::columnar {

StackMergeOrder StackMergeOrder::stack(std::span<const ColumnarReader> readers) {
  std::vector<uint32_t> cumulated;
  cumulated.reserve(readers.size());
  uint32_t total = 0;
  for (const ColumnarReader& reader : readers) {
    // Readers of 2, 0 and 5 rows give 2, 2, 7: an empty source repeats the total before it.
    total += reader.num_rows();
    cumulated.push_back(total);
  }
  return StackMergeOrder(std::move(cumulated));
}

ShuffledMergeOrder ShuffledMergeOrder::over_alive_rows(
    std::span<const ColumnarReader> readers,
    std::vector<std::optional<common::ReadOnlyBitSet>> alive_bitsets) {
  SKELVAN_CHECK(alive_bitsets.size() == readers.size(),
                "one alive bit set entry is needed per source");
  std::vector<RowAddr> rows;
  for (uint32_t segment = 0; segment < readers.size(); ++segment) {
    const uint32_t num_rows = readers[segment].num_rows();
    if (!alive_bitsets[segment]) {
      for (uint32_t row = 0; row < num_rows; ++row) rows.push_back({segment, row});
      continue;
    }
    for (uint32_t row : alive_bitsets[segment]->iter()) {
      // Live rows come in ascending order, so the first one past the reader's rows ends this
      // source.
      if (row >= num_rows) break;
      rows.push_back({segment, row});
    }
  }
  // The bit sets travel with the rows because merge_column_index reads them to find each source's
  // cardinality.
  return ShuffledMergeOrder(std::move(rows), std::move(alive_bitsets));
}

}  // namespace skelvan::columnar
