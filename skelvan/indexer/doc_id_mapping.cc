/*
 * Builds the two tables that renumber a sorted segment's documents. The sort field's column yields
 * the old ids in their new order, and inverting that list gives the table for the other direction.
 * A field that cannot supply an order for every document ends in an error instead of a partial
 * mapping.
 */
#include "skelvan/indexer/doc_id_mapping.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "skelvan/common/debug_text.h"
#include "skelvan/index/index_builder.h"

namespace skelvan::indexer {

DocIdMapping DocIdMapping::from_new_id_to_old_id(std::vector<uint32_t> new_to_old) {
  std::vector<uint32_t> old_to_new;
  if (!new_to_old.empty()) {
    // Sized by the largest old id so that every write below is in range. Widening before the
    // addition keeps the largest 32-bit id from wrapping to 0.
    old_to_new.resize(size_t{*std::max_element(new_to_old.begin(), new_to_old.end())} + 1);
  }
  // For {2, 0, 1}, entry 2 becomes 0, entry 0 becomes 1 and entry 1 becomes 2, which gives {1, 2,
  // 0}.
  for (size_t n = 0; n < new_to_old.size(); ++n) {
    old_to_new[new_to_old[n]] = static_cast<uint32_t>(n);
  }
  return DocIdMapping(std::move(new_to_old), std::move(old_to_new));
}

SkelvanResult<DocIdMapping> get_doc_id_mapping_from_field(
    const index::IndexSortByField& sort_by, const schema::Schema& schema,
    const fastfield::FastFieldsWriter& fast_fields) {
  const SkelvanResult<schema::Field> field = schema.get_field(sort_by.field);
  if (!field) {
    return std::unexpected(SkelvanError::invalid_argument(
        fmt::format("field to sort index by not found: {}", debug_quoted(sort_by.field))));
  }
  std::vector<uint32_t> new_to_old =
      fast_fields.sort_order(sort_by.field, sort_by.order == index::Order::kDesc);
  // An empty order can also mean that the field's type cannot sort at all; the type test tells the
  // two apart and leaves the other case to the size check below.
  if (new_to_old.empty() && index::can_sort_index_by(schema.entry(*field).field_type())) {
    // No document of the segment has a value yet, so there is no column:
    // every document sorts as 0 and keeps its place.
    new_to_old.resize(fast_fields.num_docs());
    std::iota(new_to_old.begin(), new_to_old.end(), 0u);
  }
  if (new_to_old.size() != fast_fields.num_docs()) {
    return std::unexpected(SkelvanError::schema_error(
        fmt::format("Field {} cannot sort an index: it has no numeric or date fast column",
                    debug_quoted(sort_by.field))));
  }
  return DocIdMapping::from_new_id_to_old_id(std::move(new_to_old));
}

}  // namespace skelvan::indexer
