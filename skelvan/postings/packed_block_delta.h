// Unpacking a block of sorted values (doc ids) and undoing their delta
// transform in one pass (layout and transforms in packed_block.h): each
// vector of differences is summed while it is still in a register, rather
// than stored by unpack and loaded again by delta_decode. A cursor decodes
// a block of doc ids for nearly every block a seek lands in.
#ifndef SKELVAN_POSTINGS_PACKED_BLOCK_DELTA_H_
#define SKELVAN_POSTINGS_PACKED_BLOCK_DELTA_H_

#include <cstdint>

namespace skelvan::postings::simd {

// What unpack(in, num_bits, out) then delta_decode(out, base, plus_one)
// give. REQUIRES: num_bits <= 32, `in` holds the block's 16 * num_bits
// bytes, `out` 128 values.
void unpack_delta_decode(const uint8_t* in, uint32_t num_bits, uint32_t base, uint32_t plus_one,
                         uint32_t* out);

}  // namespace skelvan::postings::simd

#endif  // SKELVAN_POSTINGS_PACKED_BLOCK_DELTA_H_
