/*
 * Maps between documents and value rows for the four kinds of column index, and opens an index
 * from its bytes. open_column_index reads the code byte and hands the rest to the opener of that
 * kind; the result is an immutable ColumnIndex. Its queries switch on kind() and then take the
 * matching alternative out of the variant, so kind and payload cannot disagree. None of them
 * changes the index.
 */
#include "skelvan/columnar/column_index.h"

#include <algorithm>
#include <utility>

namespace skelvan::columnar {

Cardinality ColumnIndex::cardinality() const {
  switch (kind()) {
    case ColumnIndexKind::kEmpty:
      return std::get<EmptyIndex>(index_).num_docs > 0 ? Cardinality::kOptional
                                                       : Cardinality::kFull;
    case ColumnIndexKind::kFull:
      return Cardinality::kFull;
    case ColumnIndexKind::kOptional:
      return Cardinality::kOptional;
    case ColumnIndexKind::kMultivalued:
      return Cardinality::kMultivalued;
  }
  return Cardinality::kFull;
}

uint32_t ColumnIndex::num_docs(uint32_t num_value_rows) const {
  switch (kind()) {
    case ColumnIndexKind::kEmpty:
      return std::get<EmptyIndex>(index_).num_docs;
    case ColumnIndexKind::kFull:
      return num_value_rows;
    case ColumnIndexKind::kOptional:
      return std::get<OptionalIndex>(index_).num_rows();
    case ColumnIndexKind::kMultivalued:
      return std::get<MultiValueIndex>(index_).num_docs();
  }
  return 0;
}

RowRange ColumnIndex::docid_range_to_rowids(uint32_t start, uint32_t end) const {
  switch (kind()) {
    case ColumnIndexKind::kEmpty:
      return {0, 0};
    case ColumnIndexKind::kFull:
      // With no document count to clamp to, the bounds pass through as given. The max turns an
      // inverted range such as (9, 2) into the empty [9, 9).
      return {start, std::max(start, end)};
    case ColumnIndexKind::kOptional: {
      const OptionalIndex& index = std::get<OptionalIndex>(index_);
      // The rank of a document is the number of documents with a value before it. With values in
      // documents 1, 5 and 9, the range [2, 9) gives ranks 1 and 2, so row 1 alone.
      const uint32_t first = index.rank(start);
      return {first, std::max(first, index.rank(end))};
    }
    case ColumnIndexKind::kMultivalued:
      return std::get<MultiValueIndex>(index_).docid_range_to_rowids(start, end);
  }
  return {0, 0};
}

void ColumnIndex::select_batch_in_place(uint32_t first_doc, std::vector<uint32_t>& rows) const {
  switch (kind()) {
    case ColumnIndexKind::kEmpty:
      rows.clear();
      return;
    case ColumnIndexKind::kFull:
      return;
    case ColumnIndexKind::kOptional: {
      // One cursor serves the whole list, which is why rows must ascend. Each row is overwritten
      // by its document, so the length stays the same.
      auto cursor = std::get<OptionalIndex>(index_).select_cursor();
      for (uint32_t& row : rows) row = cursor.select(row);
      return;
    }
    case ColumnIndexKind::kMultivalued:
      std::get<MultiValueIndex>(index_).select_batch_in_place(first_doc, rows);
      return;
  }
}

IoResult<ColumnIndex> open_column_index(ownedbytes::OwnedBytes bytes) {
  if (bytes.is_empty()) {
    return std::unexpected(
        IoError::unexpected_eof("Failed to deserialize column index. Empty buffer."));
  }
  const uint8_t code = bytes[0];
  // The body openers expect their own first byte at the front, so the code byte is dropped first.
  bytes.advance(1);
  switch (code) {
    case static_cast<uint8_t>(Cardinality::kFull):
      return ColumnIndex::full();
    case static_cast<uint8_t>(Cardinality::kOptional): {
      auto index = open_optional_index(std::move(bytes));
      if (!index) return std::unexpected(index.error());
      return ColumnIndex::optional(std::move(*index));
    }
    case static_cast<uint8_t>(Cardinality::kMultivalued): {
      auto index = MultiValueIndex::open(std::move(bytes));
      if (!index) return std::unexpected(index.error());
      return ColumnIndex::multivalued(std::move(*index));
    }
    default:
      return std::unexpected(IoError::invalid_data("Invalid data"));
  }
}

}  // namespace skelvan::columnar
