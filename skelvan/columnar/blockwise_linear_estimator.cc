/*
 * Codes a column block by block: each block gets a trained line, and only the residuals above it
 * are bit-packed, at a width chosen for that block. The estimate adds up line and residual sizes
 * as blocks are flushed, then subtracts an approximate saving for the gcd. Serializing divides by
 * the gcd first and trains on the reduced values, so its size can differ from the estimate.
 */
#include "skelvan/columnar/blockwise_linear_estimator.h"

#include <algorithm>
#include <cmath>

#include "skelvan/columnar/bit_packer.h"
#include "skelvan/columnar/divider_u64.h"
#include "skelvan/columnar/line.h"
#include "skelvan/common/binary_serializable.h"

namespace skelvan::columnar {

namespace {

// The largest residual of `values` over `line` (unsigned, wrapping differences).
uint64_t max_residual(std::span<const uint64_t> values, const Line& line) {
  uint64_t max = 0;
  // A value below the line wraps to a huge residual: 3 against 5 gives 2^64 - 2, which forces
  // width 64 on the whole block.
  for (uint32_t j = 0; j < values.size(); ++j) max = std::max(max, values[j] - line.eval(j));
  return max;
}

}  // namespace

void BlockwiseLinearEstimator::flush_block_estimate() {
  if (buffer_.empty()) return;
  const Line line = Line::train(buffer_);
  const uint8_t width = compute_num_bits(max_residual(buffer_, line));
  residual_bytes_ += packed_len(buffer_.size(), width);
  // The extra byte is the block's width, stored after its line.
  line_bytes_ += line.num_bytes() + 1;
  buffer_.clear();
}

// Approximates the bytes saved by dividing by the gcd, in whole bits per row: gcd 10 over 1000
// rows gives floor(3.32) = 3 bits, so 3 * 1000 / 8 = 375 bytes. A gcd of 0 or 1 saves nothing.
uint64_t BlockwiseLinearEstimator::gcd_gain(uint64_t gcd, uint32_t num_rows) {
  if (gcd < 2) return 0;
  const float bits_saved = std::floor(std::log2(static_cast<float>(gcd)));
  const float gain = bits_saved * static_cast<float>(num_rows) * 0.125f;
  // gain is at most 64 * 2^32 / 8, far inside u64: the truncation is exact
  // and defined.
  return static_cast<uint64_t>(gain);
}

std::optional<uint64_t> BlockwiseLinearEstimator::estimate(const ColumnStats& stats) const {
  // The 4 is the table length that ends the body.
  const uint64_t size = 4 + stats.num_bytes() + line_bytes_ + residual_bytes_;
  const uint64_t gain = gcd_gain(stats.gcd, stats.num_rows);
  // The gain is approximate and can exceed the size; the unsigned difference would then wrap to a
  // huge estimate.
  return gain > size ? 0 : size - gain;
}

IoResult<void> BlockwiseLinearEstimator::serialize(const ColumnStats& stats,
                                                   ValueIter<uint64_t>& values,
                                                   common::Write& writer) const {
  std::vector<uint8_t> buffer;
  stats.serialize_into(buffer);
  std::vector<uint8_t> table;
  const DividerU64 divider(stats.gcd);
  const uint64_t min_value = stats.min_value;
  // One packer serves all blocks and is closed only after the last, so residuals of adjoining
  // blocks follow each other without padding.
  BitPacker packer;
  uint64_t block[kBlockLen];
  for (;;) {
    const size_t n = values.next_batch(block);
    if (n == 0) break;
    const std::span<uint64_t> reduced(block, n);
    for (uint64_t& v : reduced) v = divider.divide(v - min_value);
    const Line line = Line::train(reduced);
    uint64_t max = 0;
    for (uint32_t j = 0; j < n; ++j) {
      // The line is evaluated at the position within the block, not the row. Adding eval(j) back
      // modulo 2^64 restores the value even where this subtraction wraps.
      reduced[j] -= line.eval(j);
      max = std::max(max, reduced[j]);
    }
    const uint8_t width = compute_num_bits(max);
    for (uint64_t residual : reduced) packer.write(residual, width, buffer);
    line.serialize_into(table);
    table.push_back(width);
    if (buffer.size() >= column_codec_internal::kFlushBytes) {
      if (auto written = writer.write_all(buffer); !written) return written;
      // Bits still pending are held in the packer, so clearing the buffer between blocks loses
      // none.
      buffer.clear();
    }
    // A short batch is taken as the end of the column, so only the last block may be partial.
    if (n < kBlockLen) break;
  }
  packer.close(buffer);
  // The table follows the residuals and its length comes last, so it can be located from the end
  // of the body.
  buffer.insert(buffer.end(), table.begin(), table.end());
  uint8_t table_len[4];
  common::store_le<uint32_t>(static_cast<uint32_t>(table.size()), table_len);
  buffer.insert(buffer.end(), table_len, table_len + 4);
  return writer.write_all(buffer);
}

}  // namespace skelvan::columnar
