// MultiValueIndex: the column index of a column whose documents hold any
// number of values, stored one document after the other.
//
// It is one column of start offsets with an entry per document plus one:
// entry d is the first value row of document d, entry 0 is 0, entries never
// decrease and the last is the number of value rows. Document d owns value
// rows [entry d, entry d+1).
#ifndef SKELVAN_COLUMNAR_MULTIVALUED_INDEX_H_
#define SKELVAN_COLUMNAR_MULTIVALUED_INDEX_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "skelvan/columnar/column_values.h"
#include "skelvan/common/io_error.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::columnar {

// Immutable; copies share the start-offset column. Damaged offsets (not
// ascending) give wrong rows but never an inverted range or a read outside
// the column.
class MultiValueIndex {
 public:
  // REQUIRES: start_index_column has at least one entry (checked: aborts).
  explicit MultiValueIndex(std::shared_ptr<const ColumnValues<uint32_t>> start_index_column);

  // Opens the start offsets (an encoded u64 value sequence). Fails with the
  // loader's errors, and with an invalid-data error when there is no entry or
  // the first entry is not 0.
  static IoResult<MultiValueIndex> open(ownedbytes::OwnedBytes bytes);

  // The number of documents: entries - 1.
  uint32_t num_docs() const { return num_docs_; }

  // Whether the offsets never decrease and the last is `num_values`: what a
  // reader of every document's values (the merge) needs of an index that
  // came from a file. Reads every offset.
  bool offsets_sound(uint32_t num_values) const;

  // [entry doc, entry doc+1); [0, 0) for a document past the last one.
  RowRange value_row_ids(uint32_t doc) const;

  // The value rows of documents [start, end): [entry s', entry e') with
  // e' = min(end, num_docs) and s' = min(start, e'). Exactly the rows of
  // those documents, never those of document `end` as well: a walk window by
  // window (the range query's document set) then meets no document past its
  // window, and has none to skip at the head of the next one.
  RowRange docid_range_to_rowids(uint32_t start, uint32_t end) const;

  // Replaces the ascending value rows `rows` by the ascending, distinct
  // documents that own them, walking forward from `first_doc`.
  // REQUIRES: rows ascending; first_doc < num_docs() and entry first_doc <=
  // rows[0] (checked: aborts).
  void select_batch_in_place(uint32_t first_doc, std::vector<uint32_t>& rows) const;

  const std::shared_ptr<const ColumnValues<uint32_t>>& start_index_column() const {
    return start_index_column_;
  }

 private:
  uint32_t entry(uint32_t doc) const { return start_index_column_->get_val(doc); }

  std::shared_ptr<const ColumnValues<uint32_t>> start_index_column_;  // entries 0 .. num_docs
  uint32_t num_docs_;                                                 // entries - 1
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_MULTIVALUED_INDEX_H_
