// SkelvanDocument: a document, the ordered list of its (field, value) pairs,
// as the notes index hands it to the engine and as a hit's stored fields
// come back.
#ifndef SKELVAN_DOCUMENT_DOCUMENT_H_
#define SKELVAN_DOCUMENT_DOCUMENT_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skelvan/document/value.h"
#include "skelvan/error/deserialize_error.h"
#include "skelvan/schema/field.h"

namespace skelvan::document {

using schema::Field;

class BinaryDocumentDeserializer;

// One value of one field.
class FieldValue {
 public:
  FieldValue(Field field, OwnedValue value) : field_(field), value_(std::move(value)) {}

  Field field() const { return field_; }
  const OwnedValue& value() const { return value_; }
  // The text of a Str value moved out (OwnedValue::release_str).
  std::string release_text() { return value_.release_str(); }

  // Equal fields and values; whether the document copied a text itself
  // does not count.
  friend bool operator==(const FieldValue& a, const FieldValue& b) {
    return a.field_ == b.field_ && a.value_ == b.value_;
  }

 private:
  friend class SkelvanDocument;

  // No earlier value: the text was given, not copied by the document.
  static constexpr uint32_t kGiven = ~uint32_t{0};

  Field field_;
  // For a Str value that SkelvanDocument::add_text_copy made, the index of
  // the first value of the document holding the same text; else kGiven.
  // It lies in what would be the value's padding.
  uint32_t text_of_ = kGiven;
  OwnedValue value_;
};

// The values of one field, in document order, as get_sorted_field_values
// groups them. The values point into the document.
struct SortedFieldValues {
  Field field;
  std::vector<const OwnedValue*> values;
};

class SkelvanDocument {
 public:
  SkelvanDocument() = default;

  // Appends a Str value (the document keeps its own copy of the text).
  void add_text(Field field, std::string_view text) {
    values_.emplace_back(field, OwnedValue::str(std::string(text)));
  }
  void add_text(Field field, std::string&& text) {
    values_.emplace_back(field, OwnedValue::str(std::move(text)));
  }
  void add_text(Field field, const char* text) { add_text(field, std::string_view(text)); }
  // Appends a Str value holding the text of the value at `of_value` (an
  // index into field_values(), a Str value), copied into `buffer`'s storage
  // (whatever it held is dropped; a buffer with room spares an allocation).
  // The document then knows the two texts are the same (same_text), so a
  // reader that would compare them need not.
  void add_text_copy(Field field, size_t of_value, std::string buffer = {});
  void add_i64(Field field, int64_t value) { values_.emplace_back(field, OwnedValue::i64(value)); }
  void add_u64(Field field, uint64_t value) { values_.emplace_back(field, OwnedValue::u64(value)); }
  // Appends any value.
  void add_field_value(FieldValue field_value) { values_.push_back(std::move(field_value)); }
  void add_field_value(Field field, OwnedValue value) {
    values_.emplace_back(field, std::move(value));
  }

  // Hands the text of every Str value, moved out, to `sink` (called with a
  // std::string&&), leaving those values empty: for a holder that is done
  // with the document and reuses its buffers.
  template <class Sink>
  void release_texts(Sink&& sink) {
    for (FieldValue& field_value : values_) {
      if (field_value.value().kind() == OwnedValue::Kind::kStr) sink(field_value.release_text());
    }
  }

  // Room for `additional` more values.
  void reserve(size_t additional) { values_.reserve(values_.size() + additional); }

  // Every (field, value) in the order added; a field may occur any number of
  // times, not necessarily adjacent.
  std::span<const FieldValue> field_values() const { return values_; }
  size_t len() const { return values_.size(); }
  bool is_empty() const { return values_.empty(); }

  // Whether the values at indexes `a` and `b` hold the same text: known
  // without reading them when one was made by add_text_copy of the other
  // (or both of a third), compared byte by byte otherwise. REQUIRES: both
  // are Str values.
  bool same_text(size_t a, size_t b) const {
    if (origin_of(a) == origin_of(b)) return true;
    return values_[a].value().as_str() == values_[b].value().as_str();
  }

  // The first value of `field` in document order, or null.
  const OwnedValue* get_first(Field field) const;
  // The values of `field` in document order (a lazy view into the document).
  auto get_all(Field field) const {
    return values_ |
           std::views::filter([field](const FieldValue& v) { return v.field() == field; }) |
           std::views::transform(
               [](const FieldValue& v) -> const OwnedValue& { return v.value(); });
  }

  // The values grouped by field, fields ascending, each group's values in
  // document order; an empty document gives an empty list.
  std::vector<SortedFieldValues> get_sorted_field_values() const;

  // Rebuilds a document from the stored form: every (field, value) in stored
  // order; the first error ends the read.
  static std::expected<SkelvanDocument, DeserializeError> deserialize(
      BinaryDocumentDeserializer& deserializer);

  friend bool operator==(const SkelvanDocument&, const SkelvanDocument&) = default;

 private:
  // The first value whose text the value at `i` holds: the value it was
  // copied from, or itself.
  size_t origin_of(size_t i) const {
    const uint32_t of = values_[i].text_of_;
    return of == FieldValue::kGiven ? i : of;
  }

  std::vector<FieldValue> values_;  // in the order added
};

// What the document walkers (the stored-form writer above all) need of a
// document: its (field, value) pairs in document order, each pair offering
// field() and a value() that has the Value interface.
template <class D>
concept Document = requires(const D& doc) {
  {*std::ranges::begin(doc.field_values())};
  { (*std::ranges::begin(doc.field_values())).field() } -> std::same_as<Field>;
  requires Value<std::remove_cvref_t<decltype((*std::ranges::begin(doc.field_values())).value())>>;
};

}  // namespace skelvan::document

#endif  // SKELVAN_DOCUMENT_DOCUMENT_H_
