// The varints of sorted-string tables: unsigned LEB128.
//
// Byte form: the value in groups of 7 bits, least significant group first,
// each group in the low 7 bits of one byte; 0x80 is set on every byte except
// the last. A 64-bit value takes 1 to 10 bytes.
//
//   0 -> 00     127 -> 7f     128 -> 80 01     300 -> ac 02
//   2^64 - 1 -> ff x9, 01
//
// This is the opposite stop-bit rule to the engine's VInt (common/vint.h);
// the two forms are never mixed: this one lives only inside tables.
#ifndef SKELVAN_SSTABLE_VINT_H_
#define SKELVAN_SSTABLE_VINT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace skelvan::sstable::vint {

inline constexpr size_t kMaxBytes = 10;

// Writes the form of `value` at the front of `buffer` and returns its length.
inline size_t serialize(uint64_t value, std::span<uint8_t, kMaxBytes> buffer) {
  size_t n = 0;
  while (value >= 0x80) {
    buffer[n++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  buffer[n++] = static_cast<uint8_t>(value);
  return n;
}

// Appends the form of `value` to `out`.
inline void serialize_into_vec(uint64_t value, std::vector<uint8_t>& out) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// Reads a form from `bytes` starting at `*pos`, stopping at the first byte
// without 0x80 or at the end of `bytes`, and moves `*pos` past what it read.
// At the end it reads nothing and gives 0. Groups beyond the 64th bit are
// dropped, so a run of continuation bytes cannot overflow the value.
inline uint64_t read_lenient(std::span<const uint8_t> bytes, size_t* pos) {
  uint64_t value = 0;
  unsigned shift = 0;
  while (*pos < bytes.size()) {
    const uint8_t b = bytes[(*pos)++];
    if (shift < 64) value |= static_cast<uint64_t>(b & 0x7f) << shift;
    shift += 7;
    if ((b & 0x80) == 0) break;
  }
  return value;
}

// Reads a complete form from `bytes` at `*pos`: nothing when the bytes end
// before a byte without 0x80 (`*pos` is then unspecified). For value blocks,
// whose lengths come from the file and must be checked.
inline std::optional<uint64_t> read_strict(std::span<const uint8_t> bytes, size_t* pos) {
  uint64_t value = 0;
  unsigned shift = 0;
  while (*pos < bytes.size()) {
    const uint8_t b = bytes[(*pos)++];
    if (shift < 64) value |= static_cast<uint64_t>(b & 0x7f) << shift;
    shift += 7;
    if ((b & 0x80) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace skelvan::sstable::vint

#endif  // SKELVAN_SSTABLE_VINT_H_
