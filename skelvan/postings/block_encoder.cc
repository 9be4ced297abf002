/*
 * Packs 128 values at one shared bit width: the sorted forms first write differences to deltas_,
 * and every form packs into output_.
 */
#include "skelvan/postings/block_encoder.h"

namespace skelvan::postings {

PackedBlock BlockEncoder::encode_plain(Values values) {
  const uint32_t num_bits = simd::num_bits(values.data());
  simd::pack(values.data(), num_bits, output_.data());
  return packed(num_bits);
}

PackedBlock BlockEncoder::encode_sorted(uint32_t base, Values values) {
  // Equal neighbours give 0; a drop would wrap to a huge difference and widen the whole block.
  simd::delta_encode(values.data(), base, 0, deltas_.data());
  return pack_deltas();
}

PackedBlock BlockEncoder::encode_strictly_sorted(std::optional<uint32_t> base, Values values) {
  // Without a base the first value is kept whole: a(-1) = -1 wrapping.
  simd::delta_encode(values.data(), base.value_or(UINT32_MAX), 1, deltas_.data());
  // After base 10, values 11, 12, 15 have become 0, 0, 2.
  return pack_deltas();
}

PackedBlock BlockEncoder::pack_deltas() {
  const uint32_t num_bits = simd::num_bits(deltas_.data());
  simd::pack(deltas_.data(), num_bits, output_.data());
  return packed(num_bits);
}

PackedBlock BlockEncoder::packed(uint32_t num_bits) const {
  // At width 0, when every packed number is 0, the span is empty.
  return {static_cast<uint8_t>(num_bits),
          std::span<const uint8_t>(output_.data(), packed_block_num_bytes(num_bits))};
}

}  // namespace skelvan::postings
