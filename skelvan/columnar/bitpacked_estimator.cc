/*
 * Sizes and writes a bit-packed column from its finished statistics. Both methods derive the width
 * from the reduced amplitude, as the loader does, so the width itself is not stored and the three
 * computations must stay the same.
 */
#include "skelvan/columnar/bitpacked_estimator.h"

#include <vector>

#include "skelvan/columnar/bit_packer.h"
#include "skelvan/columnar/divider_u64.h"

namespace skelvan::columnar {

std::optional<uint64_t> BitpackedCodecEstimator::estimate(const ColumnStats& stats) const {
  const uint8_t width = compute_num_bits(stats.reduced_amplitude());
  return stats.num_bytes() + packed_len(stats.num_rows, width);
}

IoResult<void> BitpackedCodecEstimator::serialize(const ColumnStats& stats,
                                                  ValueIter<uint64_t>& values,
                                                  common::Write& writer) const {
  std::vector<uint8_t> buffer;
  // The statistics enter the buffer before any packed bits because the body starts with them.
  stats.serialize_into(buffer);
  const uint8_t width = compute_num_bits(stats.reduced_amplitude());
  const DividerU64 divider(stats.gcd);
  const uint64_t min_value = stats.min_value;
  BitPacker packer;
  auto done = column_codec_internal::for_each_batch(
      values, buffer, writer, [&](std::span<const uint64_t> batch) {
        // With minimum 5 and gcd 2, the values 5, 7, 9 are packed as 0, 1, 2 at width 2.
        for (uint64_t v : batch) packer.write(divider.divide(v - min_value), width, buffer);
      });
  if (!done) return done;
  // Up to 63 bits can still be in the packer after the last batch.
  packer.close(buffer);
  return writer.write_all(buffer);
}

}  // namespace skelvan::columnar
