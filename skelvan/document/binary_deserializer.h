// The reader of the stored document form (the form is described in
// binary_serializer.h).
//
// Readers work over a byte cursor (a span advanced past what is read) that
// the caller owns; it may view a block of the document store in place. Every
// failure is a DeserializeError; I/O errors met on the way become
// CorruptedValue, with these texts:
//   "failed to fill whole buffer"             input ended inside a value
//   "Reach end of buffer while reading VInt"  input ended inside a count
//   "No field type is associated with code {}"
//   "No extended field type is associated with code {}"
//   "invalid bool value on deserialization, data corrupted"
//   "stream did not contain valid UTF-8"      a text that is not UTF-8
//   "Failed to parse string data as PreTokenizedString."
// and for damage only a broken writer or a broken disk can cause:
//   "Object announced an odd number of keys and values, data corrupted"
//   "Value nested deeper than 256 arrays and objects, data corrupted"
// An object key of another kind than String is a TypeMismatch (expected
// String); broken JSON in the old object form (code 8) is a Custom error
// with the JSON reader's text.
//
// Counts read from the bytes are never trusted for allocation: room is
// reserved for at most as many items as the remaining bytes can hold. Field
// ids are not checked against any schema. Bytes after a document's last
// value are not looked at.
#ifndef SKELVAN_DOCUMENT_BINARY_DESERIALIZER_H_
#define SKELVAN_DOCUMENT_BINARY_DESERIALIZER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/common/order_preserving.h"
#include "skelvan/document/document.h"
#include "skelvan/document/value.h"
#include "skelvan/error/deserialize_error.h"
#include "skelvan/schema/field.h"

namespace skelvan::document {

template <class T>
using DeserializeResult = std::expected<T, DeserializeError>;

class BinaryArrayDeserializer;
class BinaryObjectDeserializer;

// Payload readers of deserialize_any; each takes its payload from the front
// of the cursor and advances past it.
namespace binary_internal {
DeserializeResult<std::string> read_text(std::span<const uint8_t>& cursor);
DeserializeResult<std::vector<uint8_t>> read_bytes(std::span<const uint8_t>& cursor);
DeserializeResult<uint64_t> read_u64(std::span<const uint8_t>& cursor);
DeserializeResult<bool> read_bool(std::span<const uint8_t>& cursor);
DeserializeResult<Ipv6Address> read_ip_addr(std::span<const uint8_t>& cursor);
DeserializeResult<PreTokenizedString> read_pre_tok_str(std::span<const uint8_t>& cursor);
// Reads the old JSON object form and gives the object re-encoded in the
// stored form (code 13 first), its members converted as OwnedValue::from_json
// converts them.
DeserializeResult<std::vector<uint8_t>> read_json_object_as_stored(
    std::span<const uint8_t>& cursor);
DeserializeError nesting_error();
}  // namespace binary_internal

// Reads one value: from_reader reads its type code, deserialize_any its
// payload.
//
// A visitor decides what a value becomes. It names its result type `Value`
// and has one operation per kind, each returning DeserializeResult<Value>:
//   visit_null(), visit_string(std::string), visit_u64(uint64_t),
//   visit_i64(int64_t), visit_f64(double), visit_datetime(DateTime),
//   visit_facet(Facet), visit_bytes(std::vector<uint8_t>),
//   visit_ip_address(Ipv6Address), visit_bool(bool),
//   visit_pre_tokenized_string(PreTokenizedString),
//   visit_array(BinaryArrayDeserializer&), visit_object(BinaryObjectDeserializer&).
// The old JSON object form reaches the visitor through visit_object.
class BinaryValueDeserializer {
 public:
  // Reads the type code (and the extended code) at the front of `cursor`.
  // REQUIRES: `cursor` outlives the deserializer.
  static DeserializeResult<BinaryValueDeserializer> from_reader(std::span<const uint8_t>& cursor) {
    return at_depth(cursor, 0);
  }

  // The kind the type code announced.
  ValueType value_type() const { return value_type_; }

  // Reads the payload and calls `visitor` once with it.
  template <class Visitor>
  DeserializeResult<typename Visitor::Value> deserialize_any(Visitor& visitor);

 private:
  friend class BinaryArrayDeserializer;
  friend class BinaryObjectDeserializer;

  BinaryValueDeserializer(std::span<const uint8_t>* cursor, ValueType value_type, size_t depth)
      : cursor_(cursor), value_type_(value_type), depth_(depth) {}

  // A value with `depth` arrays and objects around it.
  static DeserializeResult<BinaryValueDeserializer> at_depth(std::span<const uint8_t>& cursor,
                                                             size_t depth);

  std::span<const uint8_t>* cursor_;  // the caller's cursor, at the payload
  ValueType value_type_;              // from the type code
  size_t depth_;                      // arrays and objects around this value
};

// The elements of an array value, read one at a time.
class BinaryArrayDeserializer {
 public:
  // Elements not read yet.
  uint64_t remaining() const { return remaining_; }
  // How many elements to make room for: the remaining count, bounded by the
  // bytes left (every element takes at least one).
  size_t size_hint() const { return std::min<uint64_t>(remaining_, cursor_->size()); }

  // The next element, positioned at its payload, or nothing after the last.
  // REQUIRES: the previous element was read whole.
  DeserializeResult<std::optional<BinaryValueDeserializer>> next_element();

 private:
  friend class BinaryValueDeserializer;

  // Reads the element count of an array with `depth` values around it.
  static DeserializeResult<BinaryArrayDeserializer> open(std::span<const uint8_t>& cursor,
                                                         size_t depth);
  BinaryArrayDeserializer(std::span<const uint8_t>* cursor, uint64_t count, size_t depth)
      : cursor_(cursor), remaining_(count), depth_(depth) {}

  std::span<const uint8_t>* cursor_;
  uint64_t remaining_;  // elements not read yet
  size_t depth_;        // arrays and objects around the array
};

// The entries of an object value, read one at a time.
class BinaryObjectDeserializer {
 public:
  // Entries not read yet.
  uint64_t remaining() const { return remaining_; }
  // How many entries to make room for, bounded by the bytes left (every
  // entry takes at least three: key code, key length, value code).
  size_t size_hint() const { return std::min<uint64_t>(remaining_, cursor_->size() / 3); }

  // The next entry's key and its value positioned at its payload, or
  // nothing after the last. REQUIRES: the previous value was read whole.
  DeserializeResult<std::optional<std::pair<std::string, BinaryValueDeserializer>>> next_entry();

 private:
  friend class BinaryValueDeserializer;

  // Reads the doubled entry count of an object with `depth` values around it;
  // an odd count is corrupt.
  static DeserializeResult<BinaryObjectDeserializer> open(std::span<const uint8_t>& cursor,
                                                          size_t depth);
  BinaryObjectDeserializer(std::span<const uint8_t>* cursor, uint64_t entries, size_t depth)
      : cursor_(cursor), remaining_(entries), depth_(depth) {}

  std::span<const uint8_t>* cursor_;
  uint64_t remaining_;  // entries not read yet
  size_t depth_;        // arrays and objects around the object
};

// Reads one document: from_reader reads its value count, next_field each
// (field, value) in stored order.
class BinaryDocumentDeserializer {
 public:
  // REQUIRES: `cursor` outlives the deserializer.
  static DeserializeResult<BinaryDocumentDeserializer> from_reader(
      std::span<const uint8_t>& cursor);

  // The announced number of values.
  uint64_t length() const { return length_; }
  // How many values to make room for, bounded by the bytes left (each takes
  // at least five: field id and type code).
  size_t size_hint() const { return std::min<uint64_t>(length_ - read_, cursor_->size() / 5); }

  // The next field id and its value positioned at its payload, or nothing
  // after the last. REQUIRES: the previous value was read whole.
  DeserializeResult<std::optional<std::pair<Field, BinaryValueDeserializer>>> next_field();

 private:
  BinaryDocumentDeserializer(std::span<const uint8_t>* cursor, uint64_t length)
      : cursor_(cursor), length_(length) {}

  std::span<const uint8_t>* cursor_;
  uint64_t length_;    // announced values
  uint64_t read_ = 0;  // values handed out
};

// The document whose stored form starts at the front of `bytes`.
DeserializeResult<SkelvanDocument> deserialize_document(std::span<const uint8_t> bytes);

template <class Visitor>
DeserializeResult<typename Visitor::Value> BinaryValueDeserializer::deserialize_any(
    Visitor& visitor) {
  namespace internal = binary_internal;
  std::span<const uint8_t>& cursor = *cursor_;
  switch (value_type_) {
    case ValueType::kNull:
      return visitor.visit_null();
    case ValueType::kString: {
      auto text = internal::read_text(cursor);
      if (!text) return std::unexpected(std::move(text.error()));
      return visitor.visit_string(std::move(*text));
    }
    case ValueType::kU64: {
      auto v = internal::read_u64(cursor);
      if (!v) return std::unexpected(std::move(v.error()));
      return visitor.visit_u64(*v);
    }
    case ValueType::kI64: {
      auto v = internal::read_u64(cursor);
      if (!v) return std::unexpected(std::move(v.error()));
      return visitor.visit_i64(static_cast<int64_t>(*v));
    }
    case ValueType::kF64: {
      auto v = internal::read_u64(cursor);
      if (!v) return std::unexpected(std::move(v.error()));
      return visitor.visit_f64(u64_to_f64(*v));
    }
    case ValueType::kDateTime: {
      auto v = internal::read_u64(cursor);
      if (!v) return std::unexpected(std::move(v.error()));
      return visitor.visit_datetime(DateTime::from_timestamp_micros(static_cast<int64_t>(*v)));
    }
    case ValueType::kFacet: {
      auto encoded = internal::read_text(cursor);
      if (!encoded) return std::unexpected(std::move(encoded.error()));
      return visitor.visit_facet(Facet::from_encoded(std::move(*encoded)));
    }
    case ValueType::kBytes: {
      auto bytes = internal::read_bytes(cursor);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      return visitor.visit_bytes(std::move(*bytes));
    }
    case ValueType::kIpAddr: {
      auto address = internal::read_ip_addr(cursor);
      if (!address) return std::unexpected(std::move(address.error()));
      return visitor.visit_ip_address(*address);
    }
    case ValueType::kBool: {
      auto v = internal::read_bool(cursor);
      if (!v) return std::unexpected(std::move(v.error()));
      return visitor.visit_bool(*v);
    }
    case ValueType::kPreTokStr: {
      auto v = internal::read_pre_tok_str(cursor);
      if (!v) return std::unexpected(std::move(v.error()));
      return visitor.visit_pre_tokenized_string(std::move(*v));
    }
    case ValueType::kArray: {
      auto array = BinaryArrayDeserializer::open(cursor, depth_);
      if (!array) return std::unexpected(std::move(array.error()));
      return visitor.visit_array(*array);
    }
    case ValueType::kObject: {
      auto object = BinaryObjectDeserializer::open(cursor, depth_);
      if (!object) return std::unexpected(std::move(object.error()));
      return visitor.visit_object(*object);
    }
    case ValueType::kJsonObject: {
      auto stored = internal::read_json_object_as_stored(cursor);
      if (!stored) return std::unexpected(std::move(stored.error()));
      std::span<const uint8_t> fresh(*stored);
      auto object = at_depth(fresh, depth_);
      if (!object) return std::unexpected(std::move(object.error()));
      return object->deserialize_any(visitor);
    }
  }
  return std::unexpected(DeserializeError::unsupported_type(value_type_));
}

}  // namespace skelvan::document

#endif  // SKELVAN_DOCUMENT_BINARY_DESERIALIZER_H_
