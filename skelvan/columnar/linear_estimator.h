// LinearCodecEstimator: the candidate for codec 1, one line for the column.
//
// Body layout (after the codec byte):
//   ColumnStats      4 to 40 bytes (kept for min/max/rows; values are not reduced)
//   Line             VInt slope, VInt intercept
//   width            1 byte, w (0 to 56, or 64)
//   residuals        ceil(rows * w / 8) bytes: value(i) - line(i) for every row
//
// The line is fitted to the first 512 values; every later value only moves
// the smallest and largest deviation from it, and finalize() lowers the line
// by the smallest one, so that all residuals lie in [0, max - min deviation].
// Fewer than 512 values never get a line, so the estimate is then none. The
// estimate is exact.
#ifndef SKELVAN_COLUMNAR_LINEAR_ESTIMATOR_H_
#define SKELVAN_COLUMNAR_LINEAR_ESTIMATOR_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "skelvan/columnar/column_codec_estimator.h"
#include "skelvan/columnar/line.h"

namespace skelvan::columnar {

class LinearCodecEstimator final : public ColumnCodecEstimator {
 public:
  static constexpr uint32_t kTrainLen = 512;

  LinearCodecEstimator() { buffer_.reserve(kTrainLen); }

  void collect(uint64_t value) override {
    if (line_) {
      observe(value);
    } else {
      buffer_.push_back(value);
      if (buffer_.size() == kTrainLen) train();
    }
  }
  void collect_batch(std::span<const uint64_t> values) override {
    for (uint64_t v : values) collect(v);
  }
  void finalize() override;
  std::optional<uint64_t> estimate(const ColumnStats& stats) const override;
  IoResult<void> serialize(const ColumnStats& stats, ValueIter<uint64_t>& values,
                           common::Write& writer) const override;

  // The line, once trained (and after finalize(), lowered).
  const std::optional<Line>& line() const { return line_; }

 private:
  // Deviations are taken around 2^63 - 1 so that values below the line
  // compare below those above it.
  static constexpr uint64_t kDeviationOffset = (uint64_t{1} << 63) - 1;

  void observe(uint64_t value) {
    const uint64_t deviation = value - line_->eval(num_observed_) + kDeviationOffset;
    if (deviation < min_deviation_) min_deviation_ = deviation;
    if (deviation > max_deviation_) max_deviation_ = deviation;
    ++num_observed_;
  }
  void train();
  uint8_t residual_width() const;

  std::optional<Line> line_;          // none until 512 values were seen
  std::vector<uint64_t> buffer_;      // the first values, until the line is trained
  uint64_t min_deviation_ = UINT64_MAX;  // smallest deviation from the line
  uint64_t max_deviation_ = 0;           // largest deviation from the line
  uint32_t num_observed_ = 0;            // values compared with the line so far
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_LINEAR_ESTIMATOR_H_
