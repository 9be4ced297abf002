/*
 * Turns the stored bytes of a document back into owned values, pulling one type code, count or
 * payload at a time from a shared cursor. The document, array and object deserializers point at
 * the caller's span rather than copying it, so each read moves the same position forward and items
 * have to be consumed strictly in stored order. Reading an item's header yields a value
 * deserializer whose payload is still unread; a visitor then decodes that payload and recurses
 * into arrays and objects, with the depth passed down to limit nesting. Failures travel up as
 * DeserializeError, and the first one ends the whole read.
 */
#include "skelvan/document/binary_deserializer.h"

#include <string_view>

#include <fmt/format.h>

#include "skelvan/common/binary_serializable.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/common/vint.h"
#include "skelvan/document/binary_serializer.h"
#include "skelvan/json/json_value.h"

namespace skelvan::document {

namespace binary_internal {
namespace {

// Lower-level reads report IoError; wrapping it here lets the functions below return one error
// type whichever layer failed.
DeserializeError corrupted(IoError error) {
  return DeserializeError::corrupted_value(std::move(error));
}

DeserializeError invalid_data(std::string text) {
  return corrupted(IoError::invalid_data(std::move(text)));
}

// Takes the cursor by reference so that the byte read here is gone for the next reader; the type
// codes and bools below depend on that.
DeserializeResult<uint8_t> read_byte(std::span<const uint8_t>& cursor) {
  auto byte = common::take_exact(cursor, 1);
  if (!byte) return std::unexpected(corrupted(byte.error()));
  return (*byte)[0];
}

DeserializeResult<uint64_t> read_vint(std::span<const uint8_t>& cursor) {
  auto value = common::VInt::deserialize_u64(cursor);
  if (!value) return std::unexpected(corrupted(value.error()));
  return *value;
}

}  // namespace

// Shared by the array and object openers, so both kinds of nesting fail with the same text and the
// same limit.
DeserializeError nesting_error() {
  return invalid_data(fmt::format("Value nested deeper than {} arrays and objects, data corrupted",
                                  kMaxValueNesting));
}

DeserializeResult<std::string> read_text(std::span<const uint8_t>& cursor) {
  auto text = common::deserialize<std::string>(cursor);
  if (!text) return std::unexpected(corrupted(text.error()));
  return std::move(*text);
}

DeserializeResult<std::vector<uint8_t>> read_bytes(std::span<const uint8_t>& cursor) {
  auto bytes = common::deserialize<std::vector<uint8_t>>(cursor);
  if (!bytes) return std::unexpected(corrupted(bytes.error()));
  return std::move(*bytes);
}

DeserializeResult<uint64_t> read_u64(std::span<const uint8_t>& cursor) {
  auto value = common::deserialize<uint64_t>(cursor);
  if (!value) return std::unexpected(corrupted(value.error()));
  return *value;
}

DeserializeResult<bool> read_bool(std::span<const uint8_t>& cursor) {
  auto byte = read_byte(cursor);
  if (!byte) return std::unexpected(std::move(byte.error()));
  // Only 0 and 1 are accepted: a stored 2 is reported as corruption instead of being taken for
  // true.
  if (*byte > 1)
    return std::unexpected(invalid_data("invalid bool value on deserialization, data corrupted"));
  return *byte == 1;
}

DeserializeResult<Ipv6Address> read_ip_addr(std::span<const uint8_t>& cursor) {
  auto bytes = common::take_exact(cursor, 16);
  if (!bytes) return std::unexpected(corrupted(bytes.error()));
  Ipv6Address address;
  // The address is stored with its last byte first, so the order is reversed here. For ::1 the
  // stored bytes are 1 and then fifteen zeros: stored byte 0 lands in address[15], and the zeros
  // fill address[0] to address[14].
  for (size_t i = 0; i < 16; ++i) address[i] = (*bytes)[15 - i];
  return address;
}

DeserializeResult<PreTokenizedString> read_pre_tok_str(std::span<const uint8_t>& cursor) {
  auto value = common::deserialize<PreTokenizedString>(cursor);
  if (!value) return std::unexpected(corrupted(value.error()));
  return std::move(*value);
}

// Reads an object held as JSON text and returns it re-encoded by BinaryValueSerializer. The result
// is a buffer of its own, independent of the cursor's bytes.
DeserializeResult<std::vector<uint8_t>> read_json_object_as_stored(
    std::span<const uint8_t>& cursor) {
  // The view covers all that remains, not just the object, because no length is read ahead of the
  // text. The parser finds where the object ends and reports it as the consumed count.
  const std::string_view text(reinterpret_cast<const char*>(cursor.data()), cursor.size());
  auto prefix = json::parse_json_object_prefix(text);
  if (!prefix) return std::unexpected(DeserializeError::custom(prefix.error().to_string()));
  // Moves past the JSON text only, leaving the cursor on whatever follows it, such as the id of
  // the next field. When parsing fails the cursor stays where it was.
  cursor = cursor.subspan(prefix->consumed);
  // Re-encoding gives these values exactly the typing and precision of
  // values stored in the current form.
  const OwnedValue object = OwnedValue::from_json_object(prefix->object.members());
  std::vector<uint8_t> stored;
  BinaryValueSerializer serializer(stored);
  if (auto done = serializer.serialize_value(object.as_value()); !done) {
    return std::unexpected(corrupted(std::move(done.error())));
  }
  return stored;
}

}  // namespace binary_internal

namespace internal = binary_internal;

// Reads just the type code and leaves the payload in place. The caller must consume that payload
// before reading anything else from the cursor, or payload bytes would be taken for the next type
// code. The depth is not checked here; it is carried along for the moment the value turns out to
// be an array or object.
DeserializeResult<BinaryValueDeserializer> BinaryValueDeserializer::at_depth(
    std::span<const uint8_t>& cursor, size_t depth) {
  auto code = internal::read_byte(cursor);
  if (!code) return std::unexpected(std::move(code.error()));
  ValueType type;
  switch (*code) {
    case value_code::kText:
      type = ValueType::kString;
      break;
    case value_code::kU64:
      type = ValueType::kU64;
      break;
    case value_code::kI64:
      type = ValueType::kI64;
      break;
    case value_code::kFacet:
      type = ValueType::kFacet;
      break;
    case value_code::kBytes:
      type = ValueType::kBytes;
      break;
    case value_code::kDate:
      type = ValueType::kDateTime;
      break;
    case value_code::kF64:
      type = ValueType::kF64;
      break;
    // This code is a prefix: a second byte names the actual type, and pre-tokenized text is the
    // one accepted. Both bytes are consumed before the payload begins.
    case value_code::kExtended: {
      auto extended = internal::read_byte(cursor);
      if (!extended) return std::unexpected(std::move(extended.error()));
      if (*extended != value_code::kPreTokStr) {
        return std::unexpected(internal::invalid_data(
            fmt::format("No extended field type is associated with code {}", *extended)));
      }
      type = ValueType::kPreTokStr;
      break;
    }
    // Kept as a type of its own rather than folded into kObject, so that whoever reads the payload
    // can tell the two codes apart.
    case value_code::kJsonObject:
      type = ValueType::kJsonObject;
      break;
    case value_code::kBool:
      type = ValueType::kBool;
      break;
    case value_code::kIpAddr:
      type = ValueType::kIpAddr;
      break;
    case value_code::kNull:
      type = ValueType::kNull;
      break;
    case value_code::kArray:
      type = ValueType::kArray;
      break;
    case value_code::kObject:
      type = ValueType::kObject;
      break;
    default:
      return std::unexpected(
          internal::invalid_data(fmt::format("No field type is associated with code {}", *code)));
  }
  // Keeps the address of the caller's span, which therefore has to outlive the returned
  // deserializer.
  return BinaryValueDeserializer(&cursor, type, depth);
}

DeserializeResult<BinaryArrayDeserializer> BinaryArrayDeserializer::open(
    std::span<const uint8_t>& cursor, size_t depth) {
  // Refuses before the count is read. With a limit of N, an array at depth N - 1 opens and gives
  // its elements depth N; an array at depth N is refused, while a plain value there is still
  // accepted. This also bounds the recursion of the visitor below.
  if (depth + 1 > kMaxValueNesting) return std::unexpected(internal::nesting_error());
  auto count = internal::read_vint(cursor);
  if (!count) return std::unexpected(std::move(count.error()));
  return BinaryArrayDeserializer(&cursor, *count, depth + 1);
}

// Three outcomes: an error, nullopt once the announced count is used up, or the next element with
// its payload unread. The end is known from the count alone, so nullopt leaves the cursor
// untouched.
DeserializeResult<std::optional<BinaryValueDeserializer>> BinaryArrayDeserializer::next_element() {
  if (remaining_ == 0) return std::nullopt;
  --remaining_;
  auto element = BinaryValueDeserializer::at_depth(*cursor_, depth_);
  if (!element) return std::unexpected(std::move(element.error()));
  return std::move(*element);
}

DeserializeResult<BinaryObjectDeserializer> BinaryObjectDeserializer::open(
    std::span<const uint8_t>& cursor, size_t depth) {
  if (depth + 1 > kMaxValueNesting) return std::unexpected(internal::nesting_error());
  auto count = internal::read_vint(cursor);
  if (!count) return std::unexpected(std::move(count.error()));
  // Keys and values are counted one each: an odd count has a key without
  // its value.
  if (*count % 2 != 0) {
    return std::unexpected(internal::invalid_data(
        "Object announced an odd number of keys and values, data corrupted"));
  }
  // A count of 6 makes 3 entries, and a count of 0 makes an empty object.
  return BinaryObjectDeserializer(&cursor, *count / 2, depth + 1);
}

DeserializeResult<std::optional<std::pair<std::string, BinaryValueDeserializer>>>
BinaryObjectDeserializer::next_entry() {
  if (remaining_ == 0) return std::nullopt;
  --remaining_;
  auto key = BinaryValueDeserializer::at_depth(*cursor_, depth_);
  if (!key) return std::unexpected(std::move(key.error()));
  // Keys are stored as ordinary values with a type code, so the type has to be checked before
  // read_text interprets the payload as text. Any other type is a type mismatch, not a corrupted
  // value.
  if (key->value_type() != ValueType::kString) {
    return std::unexpected(DeserializeError::type_mismatch(ValueType::kString, key->value_type()));
  }
  auto text = internal::read_text(*cursor_);
  if (!text) return std::unexpected(std::move(text.error()));
  // The key's text is fully consumed by now, so the cursor stands on the value's type code. The
  // value's payload is left for the caller to read before the next entry.
  auto value = BinaryValueDeserializer::at_depth(*cursor_, depth_);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::pair<std::string, BinaryValueDeserializer>(std::move(*text), std::move(*value));
}

DeserializeResult<BinaryDocumentDeserializer> BinaryDocumentDeserializer::from_reader(
    std::span<const uint8_t>& cursor) {
  // This counts fields, not bytes. A count larger than the data holds is not noticed here; it
  // surfaces when next_field runs out of bytes.
  auto length = internal::read_vint(cursor);
  if (!length) return std::unexpected(std::move(length.error()));
  return BinaryDocumentDeserializer(&cursor, *length);
}

DeserializeResult<std::optional<std::pair<Field, BinaryValueDeserializer>>>
BinaryDocumentDeserializer::next_field() {
  if (read_ == length_) return std::nullopt;
  ++read_;
  // Field ids have a fixed width of four bytes, lowest byte first: 2, 0, 0, 0 is field 2.
  auto id = common::take_exact(*cursor_, 4);
  if (!id) return std::unexpected(internal::corrupted(id.error()));
  const Field field(common::load_le<uint32_t>(id->data()));
  // No depth is handed over, so nesting is counted afresh for each field.
  auto value = BinaryValueDeserializer::from_reader(*cursor_);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::pair<Field, BinaryValueDeserializer>(field, std::move(*value));
}

namespace {

// Builds the OwnedValue of each kind.
struct OwnedValueVisitor {
  using Value = OwnedValue;

  // Kinds without children arrive already decoded and are only wrapped. visit_array and
  // visit_object instead receive an open deserializer and must drain it, since what follows in the
  // stored bytes starts after their last child.
  DeserializeResult<OwnedValue> visit_null() { return OwnedValue(); }
  DeserializeResult<OwnedValue> visit_string(std::string v) {
    return OwnedValue::str(std::move(v));
  }
  DeserializeResult<OwnedValue> visit_u64(uint64_t v) { return OwnedValue::u64(v); }
  DeserializeResult<OwnedValue> visit_i64(int64_t v) { return OwnedValue::i64(v); }
  DeserializeResult<OwnedValue> visit_f64(double v) { return OwnedValue::f64(v); }
  DeserializeResult<OwnedValue> visit_datetime(DateTime v) { return OwnedValue::date(v); }
  DeserializeResult<OwnedValue> visit_facet(Facet v) { return OwnedValue::facet(std::move(v)); }
  DeserializeResult<OwnedValue> visit_bytes(std::vector<uint8_t> v) {
    return OwnedValue::bytes(std::move(v));
  }
  DeserializeResult<OwnedValue> visit_ip_address(Ipv6Address v) { return OwnedValue::ip_addr(v); }
  DeserializeResult<OwnedValue> visit_bool(bool v) { return OwnedValue::boolean(v); }
  DeserializeResult<OwnedValue> visit_pre_tokenized_string(PreTokenizedString v) {
    return OwnedValue::pre_tok_str(std::move(v));
  }

  DeserializeResult<OwnedValue> visit_array(BinaryArrayDeserializer& array) {
    OwnedValue::Array elements;
    elements.reserve(array.size_hint());
    while (true) {
      auto next = array.next_element();
      if (!next) return std::unexpected(std::move(next.error()));
      // The outer result holds an error, the inner optional the end of the array, so the two tests
      // have to come in this order.
      if (!*next) break;
      auto element = OwnedValue::deserialize(**next);
      if (!element) return element;
      elements.push_back(std::move(*element));
    }
    return OwnedValue::array(std::move(elements));
  }

  DeserializeResult<OwnedValue> visit_object(BinaryObjectDeserializer& object) {
    std::vector<ObjectEntry> entries;
    entries.reserve(object.size_hint());
    while (true) {
      auto next = object.next_entry();
      if (!next) return std::unexpected(std::move(next.error()));
      if (!*next) break;
      // Decodes the value now because the next key begins right after its payload.
      auto value = OwnedValue::deserialize((*next)->second);
      if (!value) return value;
      entries.emplace_back(std::move((*next)->first), std::move(*value));
    }
    // Sorts (the stored order is key order already) and keeps the later of
    // two entries with one key.
    return OwnedValue::object(std::move(entries));
  }
};

}  // namespace

// Forms a recursion with the visitor: an array or object visit calls back here for each child. The
// visitor has no state, so a new one per level costs nothing and shares nothing.
DeserializeResult<OwnedValue> OwnedValue::deserialize(BinaryValueDeserializer& deserializer) {
  OwnedValueVisitor visitor;
  return deserializer.deserialize_any(visitor);
}

DeserializeResult<SkelvanDocument> SkelvanDocument::deserialize(
    BinaryDocumentDeserializer& deserializer) {
  SkelvanDocument doc;
  doc.values_.reserve(deserializer.size_hint());
  while (true) {
    auto next = deserializer.next_field();
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) break;
    auto value = OwnedValue::deserialize((*next)->second);
    if (!value) return std::unexpected(std::move(value.error()));
    // Values are appended in stored order, and a field that occurs several times keeps each of its
    // values. On an error the values gathered so far are dropped with the local document.
    doc.values_.emplace_back((*next)->first, std::move(*value));
  }
  return doc;
}

// The span is taken by value, so reading advances this local copy and the caller's span stays as
// it was. The deserializer points at that copy and must not leave this function. Bytes after the
// last announced field are not looked at.
DeserializeResult<SkelvanDocument> deserialize_document(std::span<const uint8_t> bytes) {
  auto deserializer = BinaryDocumentDeserializer::from_reader(bytes);
  if (!deserializer) return std::unexpected(std::move(deserializer.error()));
  return SkelvanDocument::deserialize(*deserializer);
}

}  // namespace skelvan::document
