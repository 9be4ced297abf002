// VInt and VIntU128: the engine's variable-length unsigned integers.
//
// Byte form (both types): the value is cut into groups of 7 bits, least
// significant group first; each group is one byte holding it in its low 7
// bits; the stop bit 0x80 is set on the LAST byte only. The form is the
// shortest that holds the value: 1 to 10 bytes for 64-bit values (at most 5
// below 2^32), 1 to 19 bytes for 128-bit values.
//
//   0 -> 80     1 -> 81     127 -> ff     128 -> 00 81     300 -> 2c 82
//   2^64 - 1 -> 7f x9, 81          2^128 - 1 -> 7f x18, 83
//
// (Sorted-string tables use the opposite stop-bit rule; that form is theirs.)
//
// Readers take a byte cursor (a span advanced past what it consumed) or
// OwnedBytes (advanced the same way). Damaged input is an error, never a
// read outside the bytes: input that ends before a stop bit is the invalid-
// data error "Reach end of buffer while reading VInt", and a form whose
// value does not fit the type (more than 10, resp. 19, bytes, or high bits
// in the last byte) is an invalid-data error too. A failed read consumes
// every byte it looked at.
#ifndef SKELVAN_COMMON_VINT_H_
#define SKELVAN_COMMON_VINT_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::common {

using ownedbytes::OwnedBytes;
using uint128 = unsigned __int128;

// Cold paths: the errors that readers return.
IoError vint_end_of_buffer_error();  // "Reach end of buffer while reading VInt"
IoError vint_too_long_error();
IoError vint32_corrupted_error();  // "Corrupted data. Invalid VInt 32"

struct VInt {
  static constexpr size_t kMaxBytes = 10;

  uint64_t value = 0;

  // Number of bytes of the form of `value` (1 to 10).
  static constexpr size_t num_bytes(uint64_t value) {
    return (static_cast<size_t>(std::bit_width(value | 1)) + 6) / 7;
  }

  // Writes the form of `value` at the front of `buffer` and returns its
  // length; allocates nothing.
  static size_t serialize_into(uint64_t value, std::span<uint8_t, kMaxBytes> buffer) {
    size_t n = 0;
    while (value >= 0x80) {
      buffer[n++] = static_cast<uint8_t>(value & 0x7f);
      value >>= 7;
    }
    buffer[n++] = static_cast<uint8_t>(value | 0x80);
    return n;
  }

  // Appends the form of `value` to `out`.
  static void serialize_into_vec(uint64_t value, std::vector<uint8_t>& out) {
    if (value < 0x80) {
      out.push_back(static_cast<uint8_t>(value | 0x80));
      return;
    }
    // Growing by the largest form and cutting back beats inserting a range.
    const size_t old_size = out.size();
    out.resize(old_size + kMaxBytes);
    const size_t n =
        serialize_into(value, std::span<uint8_t, kMaxBytes>(out.data() + old_size, kMaxBytes));
    out.resize(old_size + n);
  }

  // Writes the form of `value` with one write_all.
  static IoResult<void> serialize(uint64_t value, Write& writer) {
    uint8_t buffer[kMaxBytes];
    const size_t n = serialize_into(value, buffer);
    return writer.write_all({buffer, n});
  }

  // Reads one value from the front of `cursor` and advances past it.
  static IoResult<uint64_t> deserialize_u64(std::span<const uint8_t>& cursor);
  static IoResult<uint64_t> deserialize_u64(OwnedBytes& bytes) {
    std::span<const uint8_t> cursor = bytes.as_slice();
    auto value = deserialize_u64(cursor);
    bytes.advance(bytes.len() - cursor.size());
    return value;
  }

  friend bool operator==(VInt, VInt) = default;
};

inline IoResult<uint64_t> VInt::deserialize_u64(std::span<const uint8_t>& cursor) {
  const uint8_t* p = cursor.data();
  const size_t n = cursor.size();
  uint64_t value = 0;
  for (size_t i = 0; i < n;) {
    const uint8_t b = p[i++];
    if (i == kMaxBytes && (b & 0x7e) != 0) [[unlikely]] {
      // The tenth byte may only carry bit 63.
      cursor = cursor.subspan(i);
      return std::unexpected(vint_too_long_error());
    }
    value |= static_cast<uint64_t>(b & 0x7f) << (7 * (i - 1));
    if (b & 0x80) {
      cursor = cursor.subspan(i);
      return value;
    }
    if (i == kMaxBytes) [[unlikely]] {
      cursor = cursor.subspan(i);
      return std::unexpected(vint_too_long_error());
    }
  }
  cursor = cursor.subspan(n);
  return std::unexpected(vint_end_of_buffer_error());
}

struct VIntU128 {
  static constexpr size_t kMaxBytes = 19;

  uint128 value = 0;

  static constexpr size_t num_bytes(uint128 value) {
    size_t n = 1;
    while (value >= 0x80) {
      value >>= 7;
      ++n;
    }
    return n;
  }

  // Builds the form in a temporary buffer and writes it with one write_all.
  static IoResult<void> serialize(uint128 value, Write& writer);
  // Reads one value from the front of `cursor` and advances past it.
  static IoResult<uint128> deserialize_u128(std::span<const uint8_t>& cursor);
  static IoResult<uint128> deserialize_u128(OwnedBytes& bytes) {
    std::span<const uint8_t> cursor = bytes.as_slice();
    auto value = deserialize_u128(cursor);
    bytes.advance(bytes.len() - cursor.size());
    return value;
  }

  friend bool operator==(VIntU128, VIntU128) = default;
};

// Appends the form of a 128-bit `value` to `out`.
void serialize_vint_u128(uint128 value, std::vector<uint8_t>& out);

// Reads one form of at most 5 bytes as an unsigned 32-bit value and advances
// `cursor` past it; the length is found from the stop bit before the value
// is assembled (a fifth byte contributes its low 4 bits, as bits 28 to 31).
// No stop bit within the first 5 bytes, or the cursor ending first, is the
// invalid-data error "Corrupted data. Invalid VInt 32"; the cursor then
// advances past the bytes looked at.
inline IoResult<uint32_t> read_u32_vint(std::span<const uint8_t>& cursor) {
  const uint8_t* p = cursor.data();
  if (!cursor.empty() && (p[0] & 0x80)) [[likely]] {
    cursor = cursor.subspan(1);
    return p[0] & 0x7f;
  }
  const size_t limit = std::min<size_t>(cursor.size(), 5);
  size_t len = 0;
  while (len < limit && (p[len] & 0x80) == 0) ++len;
  if (len == limit) [[unlikely]] {
    cursor = cursor.subspan(limit);
    return std::unexpected(vint32_corrupted_error());
  }
  ++len;
  uint32_t value = p[0] & 0x7f;
  if (len > 1) value |= static_cast<uint32_t>(p[1] & 0x7f) << 7;
  if (len > 2) value |= static_cast<uint32_t>(p[2] & 0x7f) << 14;
  if (len > 3) value |= static_cast<uint32_t>(p[3] & 0x7f) << 21;
  if (len > 4) value |= static_cast<uint32_t>(p[4] & 0x0f) << 28;
  cursor = cursor.subspan(len);
  return value;
}

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_VINT_H_
