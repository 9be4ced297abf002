// BinarySerializable: the byte encodings of Skelvan's basic values.
//
//   type                          serialized form
//   uint8_t                       1 byte
//   uint32_t / uint64_t           4 / 8 bytes, little-endian
//   VInt / VIntU128               the variable-length form (vint.h)
//   bytes (vector, span)          VInt of the byte count, then the bytes
//   text (string, string_view)    VInt of the UTF-8 byte count, then the bytes
//   std::vector<VInt>             VInt of the element count, then each VInt
//
// A record that has an encoding writes its fields one after the other in a
// fixed order, each in its own encoding, with no tag, length or padding; it
// defines BinarySerializable<Record> with the same three members.
//
// Reading errors (each I/O error carries the kind and text shown):
//   input ends inside a fixed-width value, a byte string or a text:
//       unexpected end of file, "failed to fill whole buffer"
//   input ends inside a VInt or a length prefix:
//       invalid data, "Reach end of buffer while reading VInt"
//   a text that is not UTF-8:
//       invalid data, "stream did not contain valid UTF-8"
// A failed read consumes every byte it looked at; lengths read from the input
// are checked against the bytes left before anything is allocated.
#ifndef SKELVAN_COMMON_BINARY_SERIALIZABLE_H_
#define SKELVAN_COMMON_BINARY_SERIALIZABLE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/common/vint.h"
#include "skelvan/common/write.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::common {

// Defined for every type with an encoding:
//   static IoResult<void> serialize(const T& value, Write& writer);
//   static IoResult<T> deserialize(std::span<const uint8_t>& cursor);
//   static size_t num_bytes(const T& value);
// Borrowed types (string_view, span) have serialize and num_bytes only.
template <class T>
struct BinarySerializable;

template <class T>
IoResult<void> serialize(const T& value, Write& writer) {
  return BinarySerializable<T>::serialize(value, writer);
}

// Reads a T from the front of `cursor` and advances it past the bytes read.
template <class T>
IoResult<T> deserialize(std::span<const uint8_t>& cursor) {
  return BinarySerializable<T>::deserialize(cursor);
}

// Reads a T from the front of `bytes` and advances them past the bytes read.
template <class T>
IoResult<T> deserialize(ownedbytes::OwnedBytes& bytes) {
  std::span<const uint8_t> cursor = bytes.as_slice();
  auto value = BinarySerializable<T>::deserialize(cursor);
  bytes.advance(bytes.len() - cursor.size());
  return value;
}

// The number of bytes serialize writes for `value`.
template <class T>
size_t num_bytes(const T& value) {
  return BinarySerializable<T>::num_bytes(value);
}

// The unexpected-end error "failed to fill whole buffer".
IoError fill_whole_buffer_error();

// Takes exactly `n` bytes from the front of `cursor`; when fewer are left,
// consumes them all and fails with fill_whole_buffer_error().
inline IoResult<std::span<const uint8_t>> take_exact(std::span<const uint8_t>& cursor, size_t n) {
  if (cursor.size() < n) [[unlikely]] {
    cursor = cursor.subspan(cursor.size());
    return std::unexpected(fill_whole_buffer_error());
  }
  std::span<const uint8_t> taken = cursor.first(n);
  cursor = cursor.subspan(n);
  return taken;
}

namespace binary_internal {

template <std::unsigned_integral T>
struct FixedWidth {
  static IoResult<void> serialize(T value, Write& writer) {
    uint8_t bytes[sizeof(T)];
    store_le(value, bytes);
    return writer.write_all(bytes);
  }
  static IoResult<T> deserialize(std::span<const uint8_t>& cursor) {
    auto bytes = take_exact(cursor, sizeof(T));
    if (!bytes) return std::unexpected(bytes.error());
    return load_le<T>(bytes->data());
  }
  static constexpr size_t num_bytes(T) { return sizeof(T); }
};

}  // namespace binary_internal

template <>
struct BinarySerializable<uint8_t> : binary_internal::FixedWidth<uint8_t> {};
template <>
struct BinarySerializable<uint32_t> : binary_internal::FixedWidth<uint32_t> {};
template <>
struct BinarySerializable<uint64_t> : binary_internal::FixedWidth<uint64_t> {};

template <>
struct BinarySerializable<VInt> {
  static IoResult<void> serialize(VInt v, Write& writer) {
    return VInt::serialize(v.value, writer);
  }
  static IoResult<VInt> deserialize(std::span<const uint8_t>& cursor) {
    auto value = VInt::deserialize_u64(cursor);
    if (!value) return std::unexpected(value.error());
    return VInt{*value};
  }
  static size_t num_bytes(VInt v) { return VInt::num_bytes(v.value); }
};

template <>
struct BinarySerializable<VIntU128> {
  static IoResult<void> serialize(VIntU128 v, Write& writer) {
    return VIntU128::serialize(v.value, writer);
  }
  static IoResult<VIntU128> deserialize(std::span<const uint8_t>& cursor) {
    auto value = VIntU128::deserialize_u128(cursor);
    if (!value) return std::unexpected(value.error());
    return VIntU128{*value};
  }
  static size_t num_bytes(VIntU128 v) { return VIntU128::num_bytes(v.value); }
};

template <>
struct BinarySerializable<std::span<const uint8_t>> {
  static IoResult<void> serialize(std::span<const uint8_t> bytes, Write& writer);
  static size_t num_bytes(std::span<const uint8_t> bytes) {
    return VInt::num_bytes(bytes.size()) + bytes.size();
  }
};

template <>
struct BinarySerializable<std::vector<uint8_t>> {
  static IoResult<void> serialize(const std::vector<uint8_t>& bytes, Write& writer) {
    return BinarySerializable<std::span<const uint8_t>>::serialize(bytes, writer);
  }
  // Exactly the announced number of bytes, or "failed to fill whole buffer".
  static IoResult<std::vector<uint8_t>> deserialize(std::span<const uint8_t>& cursor);
  static size_t num_bytes(const std::vector<uint8_t>& bytes) {
    return BinarySerializable<std::span<const uint8_t>>::num_bytes(bytes);
  }
};

template <>
struct BinarySerializable<std::string_view> {
  static IoResult<void> serialize(std::string_view text, Write& writer) {
    return BinarySerializable<std::span<const uint8_t>>::serialize(as_byte_span(text), writer);
  }
  static size_t num_bytes(std::string_view text) {
    return VInt::num_bytes(text.size()) + text.size();
  }
};

template <>
struct BinarySerializable<std::string> {
  static IoResult<void> serialize(const std::string& text, Write& writer) {
    return BinarySerializable<std::string_view>::serialize(text, writer);
  }
  // Exactly the announced number of bytes, checked as UTF-8. Input that ends
  // early fails like a byte string ("failed to fill whole buffer") rather
  // than yielding a shortened text.
  static IoResult<std::string> deserialize(std::span<const uint8_t>& cursor);
  static size_t num_bytes(const std::string& text) {
    return BinarySerializable<std::string_view>::num_bytes(text);
  }
};

template <>
struct BinarySerializable<std::vector<VInt>> {
  static IoResult<void> serialize(const std::vector<VInt>& values, Write& writer);
  static IoResult<std::vector<VInt>> deserialize(std::span<const uint8_t>& cursor);
  static size_t num_bytes(const std::vector<VInt>& values);
};

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_BINARY_SERIALIZABLE_H_
