// BitpackedCodecEstimator: the candidate for codec 0, bit-packing.
//
// Body layout (after the codec byte):
//   ColumnStats                      4 to 40 bytes
//   packed values                    ceil(rows * w / 8) bytes: (value - minimum) / gcd
//                                    for every row, at width w = the bit width of
//                                    the reduced amplitude (bit_packer.h)
// It keeps no state: its estimate follows from the statistics alone and is
// exact, and it always answers, so it is every column's fallback.
#ifndef SKELVAN_COLUMNAR_BITPACKED_ESTIMATOR_H_
#define SKELVAN_COLUMNAR_BITPACKED_ESTIMATOR_H_

#include <cstdint>
#include <optional>

#include "skelvan/columnar/column_codec_estimator.h"

namespace skelvan::columnar {

class BitpackedCodecEstimator final : public ColumnCodecEstimator {
 public:
  void collect(uint64_t) override {}
  void collect_batch(std::span<const uint64_t>) override {}
  void finalize() override {}
  std::optional<uint64_t> estimate(const ColumnStats& stats) const override;
  IoResult<void> serialize(const ColumnStats& stats, ValueIter<uint64_t>& values,
                           common::Write& writer) const override;
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_BITPACKED_ESTIMATOR_H_
