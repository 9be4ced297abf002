#include "skelvan/document/document.h"

#include <algorithm>

namespace skelvan::document {

const OwnedValue* SkelvanDocument::get_first(Field field) const {
  for (const FieldValue& v : values_) {
    if (v.field() == field) return &v.value();
  }
  return nullptr;
}

std::vector<SortedFieldValues> SkelvanDocument::get_sorted_field_values() const {
  std::vector<const FieldValue*> sorted;
  sorted.reserve(values_.size());
  for (const FieldValue& v : values_) sorted.push_back(&v);
  // Stable: the values of one field keep their document order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const FieldValue* a, const FieldValue* b) {
    return a->field() < b->field();
  });
  std::vector<SortedFieldValues> groups;
  for (const FieldValue* v : sorted) {
    if (groups.empty() || groups.back().field != v->field()) {
      groups.push_back(SortedFieldValues{v->field(), {}});
    }
    groups.back().values.push_back(&v->value());
  }
  return groups;
}

}  // namespace skelvan::document
