/*
 * Encodes a column as one straight line plus bit-packed distances from it. Collected values settle
 * the line and the range of deviations, finalize() lowers the line by the smallest deviation, and
 * estimate() and serialize() rely on that result. finalize() must run exactly once, after the last
 * value, because each call shifts the intercept again.
 */
#include "skelvan/columnar/linear_estimator.h"

#include <utility>

#include "skelvan/columnar/bit_packer.h"

namespace skelvan::columnar {

void LinearCodecEstimator::train() {
  line_ = Line::train(buffer_);
  const std::vector<uint64_t> trained = std::exchange(buffer_, {});
  // Replayed from row 0, so that the deviation range covers the training values too.
  for (uint64_t v : trained) observe(v);
}

// A smallest deviation of -3 is held as kDeviationOffset - 3, so the intercept moves by -3 modulo
// 2^64.
void LinearCodecEstimator::finalize() {
  if (line_) line_->intercept += min_deviation_ - kDeviationOffset;
}

uint8_t LinearCodecEstimator::residual_width() const {
  return compute_num_bits(max_deviation_ - min_deviation_);
}

std::optional<uint64_t> LinearCodecEstimator::estimate(const ColumnStats& stats) const {
  if (!line_) return std::nullopt;
  return stats.num_bytes() + line_->num_bytes() + 1 +
         packed_len(stats.num_rows, residual_width());
}

IoResult<void> LinearCodecEstimator::serialize(const ColumnStats& stats,
                                               ValueIter<uint64_t>& values,
                                               common::Write& writer) const {
  const Line line = *line_;
  const uint8_t width = residual_width();
  std::vector<uint8_t> buffer;
  stats.serialize_into(buffer);
  line.serialize_into(buffer);
  buffer.push_back(width);
  BitPacker packer;
  uint32_t row = 0;
  auto done = column_codec_internal::for_each_batch(
      values, buffer, writer, [&](std::span<const uint64_t> batch) {
        for (uint64_t v : batch) packer.write(v - line.eval(row++), width, buffer);
      });
  if (!done) return done;
  packer.close(buffer);
  return writer.write_all(buffer);
}

}  // namespace skelvan::columnar
