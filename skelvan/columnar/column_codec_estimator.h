// ColumnCodecEstimator: a candidate codec watching a column's values.
//
// The codec selection feeds every candidate the values once, in row order,
// asks each for the size it would write and lets the smallest write itself,
// reading the values a second time. An estimator lives for one selection.
#ifndef SKELVAN_COLUMNAR_COLUMN_CODEC_ESTIMATOR_H_
#define SKELVAN_COLUMNAR_COLUMN_CODEC_ESTIMATOR_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skelvan/columnar/column_stats.h"
#include "skelvan/columnar/iterable.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"

namespace skelvan::columnar {

class ColumnCodecEstimator {
 public:
  virtual ~ColumnCodecEstimator() = default;

  // Sees the next value, in row order.
  virtual void collect(uint64_t value) = 0;
  // Sees the next values, in row order; the same as collecting each.
  virtual void collect_batch(std::span<const uint64_t> values) {
    for (uint64_t v : values) collect(v);
  }

  // Called once after the last value.
  virtual void finalize() = 0;

  // The number of bytes serialize() would write for these values, statistics
  // included (the codec byte excluded); nothing when the codec cannot encode
  // them.
  virtual std::optional<uint64_t> estimate(const ColumnStats& stats) const = 0;

  // Writes the codec's body, statistics first, for the same values supplied
  // again from the start. REQUIRES: estimate() answered, and `values` give
  // exactly the values collected.
  virtual IoResult<void> serialize(const ColumnStats& stats, ValueIter<uint64_t>& values,
                                   common::Write& writer) const = 0;
};

namespace column_codec_internal {

// Bodies are built in a buffer that is written out in pieces of this size.
inline constexpr size_t kFlushBytes = 64 * 1024;

// Feeds `fn` the values of `values` in batches (std::span<const uint64_t>);
// `fn` appends bytes to `buffer`, which is written out whenever it holds
// kFlushBytes or more. What is left in `buffer` is for the caller to write.
template <class Fn>
IoResult<void> for_each_batch(ValueIter<uint64_t>& values, std::vector<uint8_t>& buffer,
                              common::Write& writer, Fn&& fn) {
  uint64_t batch[256];
  for (;;) {
    const size_t n = values.next_batch(batch);
    fn(std::span<const uint64_t>(batch, n));
    if (buffer.size() >= kFlushBytes) {
      if (auto written = writer.write_all(buffer); !written) return written;
      buffer.clear();
    }
    if (n < std::size(batch)) return {};
  }
}

}  // namespace column_codec_internal

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_COLUMN_CODEC_ESTIMATOR_H_
