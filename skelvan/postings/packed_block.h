// The packed block: 128 unsigned 32-bit values at one bit width, the unit of
// every bit-packed run in a segment's postings (".idx") and positions (".pos").
//
// Layout of a block of width b (0 to 32):
//   The values d(0) .. d(127) are dealt into 4 lanes: lane j (0 to 3) holds
//   d(j), d(j+4), d(j+8), .., d(j+124), 32 values. In lane j's bit stream
//   its k-th value takes bits k*b .. k*b + b - 1, least significant bit
//   first; the stream is cut into b 32-bit words, word w holding stream bits
//   32w .. 32w + 31 (a value crossing a word boundary has its low bits at the
//   top of word w and its high bits at the bottom of word w + 1).
//   The block is b groups of 16 bytes: group w holds word w of lanes 0, 1,
//   2, 3, in that order, each u32 little-endian. So a block takes 16*b
//   bytes, and a block of width 0 has none.
// Four lanes of 32 bits are one 128-bit vector: a vector unit packs and
// unpacks four values per instruction, with no shuffling.
//
// Before packing, a transform turns the stored integers a(i) into d(i):
//   plain             d(i) = a(i)
//   sorted            d(i) = a(i) - a(i-1), with a(-1) = the base
//   strictly sorted   d(i) = a(i) - a(i-1) - 1, with a(-1) = the base, or
//                     without a base as if a(-1) were -1 in 32-bit wrapping
//                     arithmetic, so d(0) = a(0)
// and the width is the number of significant bits of the OR of all d(i).
//
// Two implementations give the same bytes: the scalar one below, plain loops
// that define the layout, and the vector one (SSE2 through SIMDe, so ARM
// builds it too) that BlockEncoder and BlockDecoder use.
#ifndef SKELVAN_POSTINGS_PACKED_BLOCK_H_
#define SKELVAN_POSTINGS_PACKED_BLOCK_H_

#include <cstddef>
#include <cstdint>

#include "skelvan/common/little_endian.h"

namespace skelvan::postings {

// Values per packed block, and per block of documents and of positions.
inline constexpr size_t kBlockLen = 128;
// The widest value a block holds.
inline constexpr uint32_t kMaxBlockNumBits = 32;

// The byte length of a block of width `num_bits`: 16 per bit.
constexpr size_t packed_block_num_bytes(uint32_t num_bits) { return size_t{16} * num_bits; }

// The functions below work on whole blocks: `values` and `out` of unpack
// hold kBlockLen values, `out` of pack and `in` of unpack hold
// packed_block_num_bytes(num_bits) bytes. No alignment is needed.

// Value `index` of a block of width `num_bits`, read from its lane's words
// alone: a reader that wants a few values of a block (one document's
// positions) saves unpacking the other 127. Inline: such a reader picks a
// value or two per document, where a call cost as much as the value.
// REQUIRES: num_bits <= 32, index < kBlockLen.
inline uint32_t unpack_one(const uint8_t* in, uint32_t num_bits, size_t index) {
  if (num_bits == 0) return 0;
  // Value k of lane l starts at bit k * num_bits of the lane's words, which
  // lie 16 bytes apart from byte 4l on: its bits span at most two of them.
  constexpr size_t kLanes = 4;
  const size_t bit = index / kLanes * num_bits;
  const uint8_t* lane = in + 4 * (index % kLanes);
  const size_t word = bit / 32;
  const size_t shift = bit % 32;
  uint64_t value = common::load_le<uint32_t>(lane + 16 * word) >> shift;
  if (shift + num_bits > 32) {
    value |= uint64_t{common::load_le<uint32_t>(lane + 16 * (word + 1))} << (32 - shift);
  }
  return static_cast<uint32_t>(value & ((uint64_t{1} << num_bits) - 1));
}

namespace scalar {

// Packs `values` at `num_bits`. REQUIRES: num_bits <= 32 and every value
// below 2^num_bits.
void pack(const uint32_t* values, uint32_t num_bits, uint8_t* out);
// Unpacks a block of width `num_bits`. REQUIRES: num_bits <= 32.
void unpack(const uint8_t* in, uint32_t num_bits, uint32_t* out);

// The transforms, d(i) from a(i) and back: `minus_one` is 0 for sorted
// values and 1 for strictly sorted ones; strictly sorted values without a
// base take base 0xFFFFFFFF (-1). Wrapping arithmetic throughout.
void delta_encode(const uint32_t* values, uint32_t base, uint32_t minus_one, uint32_t* out);
void delta_decode(uint32_t* values, uint32_t base, uint32_t plus_one);

// The number of significant bits of the OR of the 128 values.
uint32_t num_bits(const uint32_t* values);

}  // namespace scalar

namespace simd {

// The same operations as scalar::, four lanes at a time.
void pack(const uint32_t* values, uint32_t num_bits, uint8_t* out);
void unpack(const uint8_t* in, uint32_t num_bits, uint32_t* out);
void delta_encode(const uint32_t* values, uint32_t base, uint32_t minus_one, uint32_t* out);
void delta_decode(uint32_t* values, uint32_t base, uint32_t plus_one);
uint32_t num_bits(const uint32_t* values);

}  // namespace simd

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_PACKED_BLOCK_H_
