/*
 * Converts documents to ranges of value rows, and value rows back to documents, by comparing
 * neighbouring start offsets. Opening tests only that there is a first entry and that it is 0;
 * offsets_sound is the separate, full pass over the rest. The range lookups therefore clamp each
 * end to its start instead of relying on ascending offsets.
 */
#include "skelvan/columnar/multivalued_index.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "skelvan/columnar/u64_based_column_values.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::columnar {

MultiValueIndex::MultiValueIndex(std::shared_ptr<const ColumnValues<uint32_t>> start_index_column)
    : start_index_column_(std::move(start_index_column)), num_docs_(0) {
  // Must come before the subtraction, which would wrap around for an empty column.
  SKELVAN_CHECK(start_index_column_->num_vals() >= 1, "start offsets without an entry");
  num_docs_ = start_index_column_->num_vals() - 1;
}

IoResult<MultiValueIndex> MultiValueIndex::open(ownedbytes::OwnedBytes bytes) {
  auto column = load_u64_based_column_values<uint32_t>(std::move(bytes));
  if (!column) return std::unexpected(column.error());
  if ((*column)->num_vals() == 0) {
    return std::unexpected(IoError::invalid_data("Multivalued index without start offsets"));
  }
  if ((*column)->get_val(0) != 0) {
    return std::unexpected(IoError::invalid_data("Multivalued index start offsets not from 0"));
  }
  return MultiValueIndex(std::move(*column));
}

bool MultiValueIndex::offsets_sound(uint32_t num_values) const {
  std::array<uint32_t, 256> batch;
  const uint32_t num_entries = num_docs_ + 1;
  // Carried across batches, so a decrease at a batch boundary is found too. Equal offsets pass,
  // being documents without values: 0, 2, 2, 5 is sound for 5 values.
  uint32_t previous = 0;
  for (uint32_t start = 0; start < num_entries; start += batch.size()) {
    const std::span<uint32_t> part(batch.data(),
                                   std::min<size_t>(batch.size(), num_entries - start));
    start_index_column_->get_range(start, part);
    for (const uint32_t offset : part) {
      if (offset < previous) return false;
      previous = offset;
    }
  }
  return previous == num_values;
}

RowRange MultiValueIndex::value_row_ids(uint32_t doc) const {
  if (doc >= num_docs_) return {0, 0};
  const uint32_t start = entry(doc);
  // Entry doc + 1 exists because doc < num_docs_. Offsets 5, 3 give the empty range [5, 5).
  return {start, std::max(start, entry(doc + 1))};
}

RowRange MultiValueIndex::docid_range_to_rowids(uint32_t start, uint32_t end) const {
  // The end is clamped first and the start against it, so both index existing entries. With
  // offsets 0, 2, 2, 5, documents [1, 9) become [1, 3) and give rows [2, 5).
  const uint32_t last = std::min(end, num_docs_);
  const uint32_t first = std::min(start, last);
  const uint32_t start_row = entry(first);
  if (first == last) return {start_row, start_row};
  return {start_row, std::max(start_row, entry(last))};
}

void MultiValueIndex::select_batch_in_place(uint32_t first_doc, std::vector<uint32_t>& rows) const {
  if (rows.empty()) return;
  SKELVAN_CHECK(first_doc < num_docs_ && entry(first_doc) <= rows[0],
                "select_batch_in_place: the first row lies before the first document");
  uint32_t doc = first_doc;
  size_t written = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const uint32_t row = rows[i];
    // Bounded by the last document, whatever the offsets hold.
    while (doc + 1 < num_docs_ && entry(doc + 1) <= row) ++doc;
    // Each row adds at most one document, so writing never overtakes reading. With offsets 0, 2,
    // 2, 5, rows 0, 1, 3 become documents 0, 2.
    if (written == 0 || rows[written - 1] != doc) rows[written++] = doc;
  }
  rows.resize(written);
}

}  // namespace skelvan::columnar
