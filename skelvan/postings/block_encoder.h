// BlockEncoder: packs blocks of 128 values (layout in packed_block.h).
//
// Usage:
//   BlockEncoder encoder;
//   const PackedBlock block = encoder.encode_strictly_sorted(base, docs);
//   append(block.num_bits);  append(block.bytes);
// The encoder owns the output buffer: a block's bytes stay valid until the
// next encode. It allocates nothing.
#ifndef SKELVAN_POSTINGS_BLOCK_ENCODER_H_
#define SKELVAN_POSTINGS_BLOCK_ENCODER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "skelvan/postings/packed_block.h"

namespace skelvan::postings {

// One encoded block: its width and its 16 * width bytes.
struct PackedBlock {
  uint8_t num_bits = 0;
  std::span<const uint8_t> bytes;
};

class BlockEncoder {
 public:
  using Values = std::span<const uint32_t, kBlockLen>;

  // The values as they are.
  PackedBlock encode_plain(Values values);
  // Differences from the value before, the first from `base`.
  // REQUIRES: values sorted and values[0] >= base.
  PackedBlock encode_sorted(uint32_t base, Values values);
  // Differences minus one, the first from `base`, or without a base the
  // first value itself. REQUIRES: values strictly increasing and above the
  // base if any.
  PackedBlock encode_strictly_sorted(std::optional<uint32_t> base, Values values);

 private:
  // Packs deltas_ at their width into output_.
  PackedBlock pack_deltas();
  // The block of width `num_bits` in output_.
  PackedBlock packed(uint32_t num_bits) const;

  alignas(16) std::array<uint32_t, kBlockLen> deltas_;  // the transformed values
  alignas(16) std::array<uint8_t, packed_block_num_bytes(kMaxBlockNumBits)> output_;
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_BLOCK_ENCODER_H_
