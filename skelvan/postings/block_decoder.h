// BlockDecoder: unpacks blocks of 128 values (layout in packed_block.h) and
// runs of VInts, into one buffer of up to 128 values.
//
// Every decode checks the bytes before reading them: a width above 32, or a
// block or VInt run that the bytes do not hold, is an error and leaves the
// output empty. Decoding allocates nothing.
#ifndef SKELVAN_POSTINGS_BLOCK_DECODER_H_
#define SKELVAN_POSTINGS_BLOCK_DECODER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "skelvan/error/skelvan_error.h"
#include "skelvan/postings/packed_block.h"

namespace skelvan::postings {

class BlockDecoder {
 public:
  // The packed block of width `num_bits` at the front of `bytes`, as it was
  // stored (plain), as sorted values after `base`, or as strictly sorted
  // values after `base` (none: the first value stored whole). Answers the
  // bytes the block took, 16 * num_bits; the output then holds 128 values.
  // Errors (data corruption): num_bits above 32, bytes shorter than the
  // block. Sums wrap at 2^32; callers that need increasing values check.
  SkelvanResult<size_t> decode_plain(std::span<const uint8_t> bytes, uint32_t num_bits);
  SkelvanResult<size_t> decode_sorted(uint32_t base, std::span<const uint8_t> bytes,
                                      uint32_t num_bits);
  SkelvanResult<size_t> decode_strictly_sorted(std::optional<uint32_t> base,
                                               std::span<const uint8_t> bytes, uint32_t num_bits);

  // `count` VInts (at most 128) from the front of `cursor`, as they are;
  // advances the cursor past them. Errors: input ending before the last one
  // ("Reach end of buffer while reading VInt", an I/O error), a value above
  // 2^32 - 1 (data corruption).
  SkelvanResult<void> decode_vints(std::span<const uint8_t>& cursor, size_t count);

  // `count` VInt differences (at most 128) from the front of `cursor`, as
  // running sums from `base`; advances the cursor past them. Errors as
  // decode_vints, and a sum above 2^32 - 1 (data corruption).
  SkelvanResult<void> decode_vint_deltas(std::span<const uint8_t>& cursor, size_t count,
                                         uint32_t base);
  // decode_vint_deltas, answering whether the sums strictly increase: every
  // difference above 0 but the first, and the first too when
  // `first_above_base` (a tail of doc ids after a full block's last). The
  // same errors; the answer costs no pass over the sums.
  SkelvanResult<bool> decode_increasing_vint_deltas(std::span<const uint8_t>& cursor, size_t count,
                                                    uint32_t base, bool first_above_base);

  // Adds `value` to every output value (frequencies stored less one).
  void add_to_output(uint32_t value) {
    // A full block (every caller's case) is a loop of known length, which
    // the compiler turns into vector adds; it runs on each block of
    // frequencies a walk decodes.
    if (output_len_ == kBlockLen) {
      for (uint32_t& out : output_) out += value;
      return;
    }
    for (size_t i = 0; i < output_len_; ++i) output_[i] += value;
  }

  // Sets all 128 output values to `value` and the output length to 0. A
  // later VInt decode of n values leaves the rest at `value` (cursors fill
  // past a term's last document with the end id).
  void fill_output(uint32_t value) {
    output_.fill(value);
    output_len_ = 0;
  }

  // The values of the last successful decode.
  std::span<const uint32_t> output() const { return {output_.data(), output_len_}; }
  // Output value `i`, also past the length (what the last decode or fill
  // left there). REQUIRES: i < 128.
  uint32_t output(size_t i) const { return output_[i]; }
  // All 128 output values.
  const std::array<uint32_t, kBlockLen>& full_output() const { return output_; }
  size_t output_len() const { return output_len_; }

 private:
  // Unpacks the block at the front of `bytes` into output_, after checking.
  SkelvanResult<size_t> unpack(std::span<const uint8_t> bytes, uint32_t num_bits);
  // decode_vint_deltas, answering how many differences were 0.
  SkelvanResult<uint32_t> decode_summed_vints(std::span<const uint8_t>& cursor, size_t count,
                                              uint32_t base);
  // Reads `count` VInts (at most 128) from the front of `cursor`, handing
  // each to `put(index, value)`, and sets the output length to `count`; the
  // errors of decode_vints, after which the length is 0.
  template <class Put>
  SkelvanResult<void> read_vints(std::span<const uint8_t>& cursor, size_t count, Put&& put);

  alignas(16) std::array<uint32_t, kBlockLen> output_{};  // the decoded values
  size_t output_len_ = 0;                                 // how many of them
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_BLOCK_DECODER_H_
