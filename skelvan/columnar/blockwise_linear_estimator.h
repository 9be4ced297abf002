// BlockwiseLinearEstimator: the candidate for codec 2, one line per block of
// 512 rows.
//
// Body layout (after the codec byte):
//   ColumnStats      4 to 40 bytes
//   packed data      the residual streams of all blocks, block 0 first, back to
//                    back through one bit packer: for each row i of block k,
//                    u(i) - line_k(i mod 512) at width w(k), where
//                    u(i) = (value(i) - minimum) / gcd
//   block table      per block: VInt slope, VInt intercept, width byte
//   table length     u32 little-endian: byte length of the block table
// A full block holds 512 * w(k) bits, a multiple of 64, so block k starts at
// byte 64 * (w(0) + ... + w(k - 1)); readers recompute these offsets.
//
// The estimate fits one line per block on the values as they are (neither
// the minimum nor the gcd applied) and credits the gcd through a
// floating-point gain, so it is approximate.
#ifndef SKELVAN_COLUMNAR_BLOCKWISE_LINEAR_ESTIMATOR_H_
#define SKELVAN_COLUMNAR_BLOCKWISE_LINEAR_ESTIMATOR_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "skelvan/columnar/column_codec_estimator.h"

namespace skelvan::columnar {

class BlockwiseLinearEstimator final : public ColumnCodecEstimator {
 public:
  static constexpr uint32_t kBlockLen = 512;

  BlockwiseLinearEstimator() { buffer_.reserve(kBlockLen); }

  void collect(uint64_t value) override {
    buffer_.push_back(value);
    if (buffer_.size() == kBlockLen) flush_block_estimate();
  }
  void collect_batch(std::span<const uint64_t> values) override {
    for (uint64_t v : values) collect(v);
  }
  void finalize() override { flush_block_estimate(); }
  std::optional<uint64_t> estimate(const ColumnStats& stats) const override;
  IoResult<void> serialize(const ColumnStats& stats, ValueIter<uint64_t>& values,
                           common::Write& writer) const override;

  // The bytes the gcd is estimated to save: floor(log2 gcd) * rows / 8,
  // computed in single precision as the format's writers do; 0 for gcd < 2.
  static uint64_t gcd_gain(uint64_t gcd, uint32_t num_rows);

 private:
  // Accounts for the buffered block and empties the buffer.
  void flush_block_estimate();

  std::vector<uint64_t> buffer_;  // values of the current block
  uint64_t residual_bytes_ = 0;   // estimated bytes of the residual streams so far
  uint64_t line_bytes_ = 0;       // bytes of the block table entries so far
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_BLOCKWISE_LINEAR_ESTIMATOR_H_
