/*
 * Holds the document operations that copy a text, find a field's first value and group values by
 * field. All work on one vector in insertion order, and the pointers handed out lead into it, so
 * adding values later may invalidate them.
 */
#include "skelvan/document/document.h"

#include <algorithm>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::document {

void SkelvanDocument::add_text_copy(Field field, size_t of_value, std::string buffer) {
  SKELVAN_CHECK(
      of_value < values_.size() && values_[of_value].value().kind() == OwnedValue::Kind::kStr,
      "add_text_copy: the value copied is not a text of the document");
  buffer.assign(values_[of_value].value().as_str());
  // Records the first holder, not the immediate source: copying value 2, itself a copy of 0,
  // stores 0. That lets same_text compare origins in a single step.
  const size_t origin = origin_of(of_value);
  values_.emplace_back(field, OwnedValue::str(std::move(buffer)));
  values_.back().text_of_ = static_cast<uint32_t>(origin);
}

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
    // Sorting made equal fields adjacent, so comparing with the last group is enough.
    if (groups.empty() || groups.back().field != v->field()) {
      groups.push_back(SortedFieldValues{v->field(), {}});
    }
    groups.back().values.push_back(&v->value());
  }
  return groups;
}

}  // namespace skelvan::document
