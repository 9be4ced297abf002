// ColumnIndex: which documents of a column have values and which value rows
// hold them, both ways.
//
// Byte form of a column index (column_index_serializer.h writes it), at the
// start of a column's byte range:
//   cardinality code  1 byte: 0 Full, 1 Optional, 2 Multivalued (Cardinality)
//   body              Full: nothing (the index is 1 byte)
//                     Optional: an optional index body (optional_index.h)
//                     Multivalued: the start offsets, one per document plus
//                       one, as an encoded u64 value sequence
//                       (u64_based_column_values.h) of codec Bitpacked or Linear
// The column closes with the index length as a u32, so the index knows where
// its body ends.
#ifndef SKELVAN_COLUMNAR_COLUMN_INDEX_H_
#define SKELVAN_COLUMNAR_COLUMN_INDEX_H_

#include <cstdint>
#include <variant>
#include <vector>

#include "skelvan/columnar/cardinality.h"
#include "skelvan/columnar/column_values.h"
#include "skelvan/columnar/multivalued_index.h"
#include "skelvan/columnar/optional_index.h"
#include "skelvan/common/io_error.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::columnar {

enum class ColumnIndexKind : uint8_t {
  kEmpty,        // no document has a value (a column a segment lacks; never stored)
  kFull,         // one value per document: value row = document
  kOptional,     // zero or one: the value row is the document's rank
  kMultivalued,  // zero or more, by start offsets
};

// Immutable; copies are cheap and share the bytes and the start offsets. May
// be used from any number of threads at once.
class ColumnIndex {
 public:
  static ColumnIndex empty(uint32_t num_docs) { return ColumnIndex(EmptyIndex{num_docs}); }
  static ColumnIndex full() { return ColumnIndex(FullIndex{}); }
  static ColumnIndex optional(OptionalIndex index) { return ColumnIndex(std::move(index)); }
  static ColumnIndex multivalued(MultiValueIndex index) { return ColumnIndex(std::move(index)); }

  ColumnIndexKind kind() const { return static_cast<ColumnIndexKind>(index_.index()); }

  // The cardinality for the merges: Empty counts as Optional when it covers
  // documents, else as Full.
  Cardinality cardinality() const;

  // The number of documents covered. A Full index covers one per value row,
  // which only the column values know: `num_value_rows`.
  uint32_t num_docs(uint32_t num_value_rows) const;

  // The indexes of the Optional and Multivalued kinds; null for the others.
  const OptionalIndex* optional_index() const { return std::get_if<OptionalIndex>(&index_); }
  const MultiValueIndex* multivalued_index() const { return std::get_if<MultiValueIndex>(&index_); }

  // The value rows of `doc`: Empty [0, 0); Full [doc, doc+1); Optional [r, r+1)
  // with r its rank when it has a value, else [0, 0) (also past the last
  // block); Multivalued its start offsets, [0, 0) past the last document.
  RowRange value_row_ids(uint32_t doc) const {
    switch (kind()) {
      case ColumnIndexKind::kEmpty:
        return {0, 0};
      case ColumnIndexKind::kFull:
        return {doc, doc + 1};
      case ColumnIndexKind::kOptional: {
        const std::optional<uint32_t> rank = std::get<OptionalIndex>(index_).rank_if_exists(doc);
        return rank ? RowRange{*rank, *rank + 1} : RowRange{0, 0};
      }
      case ColumnIndexKind::kMultivalued:
        return std::get<MultiValueIndex>(index_).value_row_ids(doc);
    }
    return {0, 0};
  }

  // The value rows of the documents [start, end), exactly: Empty [0, 0);
  // Full [start, end); Optional [rank start, rank end); Multivalued as
  // MultiValueIndex. An inverted document range gives an empty row range.
  RowRange docid_range_to_rowids(uint32_t start, uint32_t end) const;

  // Turns the ascending value rows `rows` of the documents from `first_doc`
  // on into their documents, in place: Empty empties the list, Full leaves it,
  // Optional selects each row through one cursor, Multivalued collapses the
  // rows of one document into one entry.
  // REQUIRES: rows ascending, each a value row of the index.
  void select_batch_in_place(uint32_t first_doc, std::vector<uint32_t>& rows) const;

 private:
  struct EmptyIndex {
    uint32_t num_docs;
  };
  struct FullIndex {};
  // The alternatives in the order of ColumnIndexKind.
  using Variant = std::variant<EmptyIndex, FullIndex, OptionalIndex, MultiValueIndex>;

  template <class Alternative>
  explicit ColumnIndex(Alternative alternative) : index_(std::move(alternative)) {}

  Variant index_;  // the kind and its payload
};

// Opens a column index from its byte form. Errors: no byte, unexpected end of
// file "Failed to deserialize column index. Empty buffer."; a code of 3 or
// more, invalid data "Invalid data"; the errors of the optional index or the
// start offsets, unchanged. Bytes after a Full code are ignored.
IoResult<ColumnIndex> open_column_index(ownedbytes::OwnedBytes bytes);

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_COLUMN_INDEX_H_
