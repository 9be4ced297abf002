/*
 * Counts documents by the kind of index, because with an optional or multivalued index the number
 * of stored values can differ from the number of documents.
 */
#include "skelvan/columnar/first_value_with_default.h"

namespace skelvan::columnar {

uint32_t FirstValueWithDefault::num_vals() const {
  const ColumnIndex& index = column_.index();
  switch (index.kind()) {
    case ColumnIndexKind::kEmpty:
      return 0;
    case ColumnIndexKind::kFull:
      return column_.values()->num_vals();
    case ColumnIndexKind::kOptional:
      return index.optional_index()->num_rows();
    case ColumnIndexKind::kMultivalued:
      return index.multivalued_index()->num_docs();
  }
  return 0;
}

}  // namespace skelvan::columnar
