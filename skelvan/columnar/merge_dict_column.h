// Merging string and byte columns: one merged dictionary from the sources'
// dictionaries, and the term ordinals of the output rows translated to it.
//
// Byte form of a merged string or byte column (the layout of every Str and
// Bytes column body, columnar_serializer.h):
//   dictionary     D bytes: the merged terms, a VoidSSTable
//   column index   n bytes (column_index.h)
//   term ordinals  the new ordinals, an encoded u64 sequence (Bitpacked or
//                  BlockwiseLinear)
//   n              u32 LE
//   D              u32 LE
// When the merge drops deleted rows, terms that only deleted rows used are
// left out of the dictionary, and the later terms' ordinals close the gap.
#ifndef SKELVAN_COLUMNAR_MERGE_DICT_COLUMN_H_
#define SKELVAN_COLUMNAR_MERGE_DICT_COLUMN_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skelvan/columnar/bytes_column.h"
#include "skelvan/columnar/column_index_serializer.h"
#include "skelvan/columnar/merge_row_order.h"
#include "skelvan/common/bit_set.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"

namespace skelvan::columnar {

// For every source, the new ordinal of each of its terms (0 until set).
class TermOrdinalMapping {
 public:
  // Appends the list of the next source, with `num_terms` entries.
  void add_segment(size_t num_terms) { per_segment_.emplace_back(num_terms, 0); }

  void register_from_to(uint32_t segment, uint64_t from, uint64_t to) {
    per_segment_[segment][from] = to;
  }
  std::span<const uint64_t> get_segment(uint32_t segment) const { return per_segment_[segment]; }
  size_t num_segments() const { return per_segment_.size(); }

 private:
  std::vector<std::vector<uint64_t>> per_segment_;  // new ordinal by source term ordinal
};

// The terms of `column` that some live row of `alive` uses: bit t set when a
// row of the set (below its max_value) has term ordinal t. An ordinal at or
// past the dictionary's number of terms is invalid data.
IoResult<common::BitSet> compute_term_bitset(const BytesColumn& column,
                                             const common::ReadOnlyBitSet& alive);

// Writes the body of a merged Str or Bytes column: the merged dictionary,
// `index` (the merged column index of the same sources), the translated
// ordinals and the two lengths. `columns` has one entry per source, absent
// where the source has no usable column. The first error ends it (what was
// written stays written); a source ordinal past its dictionary is invalid
// data.
IoResult<void> merge_bytes_or_str_column(const SerializableColumnIndex& index,
                                         std::span<const std::optional<BytesColumn>> columns,
                                         const MergeRowOrder& order, common::Write& writer);

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_MERGE_DICT_COLUMN_H_
