// Checked VInts: a term's postings bytes read the way a merge copies them.
//
// A merge copies a rare term's document differences, frequencies and
// position deltas from its sources as they are, so it first checks that
// they are exactly what the writer would make: VInts of at most 32 bits in
// their shortest form (7 bits a byte, low bits first, the last byte's high
// bit set). Any other byte string is refused here and left to the cursor,
// which reports it as damage.
//
// Most values of a rare term are below 128, one byte each; these readers
// read_checked_vint_run takes such runs eight bytes at a time.
#ifndef SKELVAN_INDEXER_CHECKED_VINTS_H_
#define SKELVAN_INDEXER_CHECKED_VINTS_H_

#include <cstdint>
#include <limits>
#include <optional>
#include <span>

namespace skelvan::indexer {

// A VInt of at most 32 bits from the front of `bytes`, moving past it; none
// when the bytes end inside it, it is larger, or it is longer than needed.
[[gnu::always_inline]] inline std::optional<uint32_t> read_checked_vint(
    std::span<const uint8_t>& bytes) {
  if (!bytes.empty() && (bytes[0] & 0x80) != 0) {
    const uint32_t value = bytes[0] & 0x7f;
    bytes = bytes.subspan(1);
    return value;
  }
  uint64_t value = 0;
  for (size_t i = 0; i < bytes.size() && i < 5; ++i) {
    const uint8_t b = bytes[i];
    value |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if (b & 0x80) {
      if (value > std::numeric_limits<uint32_t>::max() || b == 0x80) return std::nullopt;
      bytes = bytes.subspan(i + 1);
      return static_cast<uint32_t>(value);
    }
  }
  return std::nullopt;
}

// What a run of VInts read by read_checked_vint adds up to.
struct CheckedVIntRun {
  uint64_t sum = 0;               // of every value
  uint32_t first = 0;             // the first value
  uint32_t first_bytes = 0;       // the length of the first value's VInt
  bool zero_after_first = false;  // whether a value past the first is 0
};

// Reads `count` VInts from the front of `bytes` as read_checked_vint does,
// moving past them; none when one of them is refused (`bytes` is then left
// anywhere). REQUIRES: count >= 1.
std::optional<CheckedVIntRun> read_checked_vint_run(std::span<const uint8_t>& bytes,
                                                    uint32_t count);

// The number of VInts in `bytes` when they are read_checked_vint's VInts and
// nothing else; none otherwise.
std::optional<uint32_t> count_checked_vints(std::span<const uint8_t> bytes);

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_CHECKED_VINTS_H_
