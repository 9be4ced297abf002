/*
 * Loads a bit-packed body and answers range searches without decoding values: the bounds are
 * translated into packed units once, and the unpacker compares raw packed values against them.
 */
#include "skelvan/columnar/bitpacked_reader.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "skelvan/columnar/bit_packer.h"

namespace skelvan::columnar {

BitpackedReader::BitpackedReader(ownedbytes::OwnedBytes data, const ColumnStats& stats)
    : data_(std::move(data)),
      stats_(stats),
      min_value_(stats.min_value),
      gcd_(stats.gcd),
      unpacker_(compute_num_bits(stats.reduced_amplitude())) {}

void BitpackedReader::get_row_ids_for_value_range(ValueRange<uint64_t> range, RowRange rows,
                                                  std::vector<uint32_t>& positions) const {
  const uint64_t min = stats_.min_value;
  // Past this test range.high >= min, so the subtraction for packed_high cannot wrap.
  if (range.low > range.high || range.high < min || range.low > stats_.max_value) {
    positions.clear();
    return;
  }
  // The packed values whose decoded value lies in the range: rounded up at
  // the low end, down at the high end.
  const uint64_t low_offset = std::max(range.low, min) - min;
  // With minimum 5 and gcd 2, the range 6 to 8 gives packed_low = 0 + 1 = 1 and packed_high = 3 /
  // 2 = 1, the value 7. The range 6 to 6 gives 1 and 0, an inverted range for which the unpacker
  // returns no rows.
  const uint64_t packed_low = low_offset / gcd_ + (low_offset % gcd_ != 0 ? 1 : 0);
  const uint64_t packed_high = (range.high - min) / gcd_;
  // Without this cap, rows past the stream would trip the unpacker's bounds check, which aborts.
  rows.end = std::min(rows.end, stats_.num_rows);
  unpacker_.get_ids_for_value_range({packed_low, packed_high}, rows, data_.as_slice(), positions);
}

IoResult<BitpackedReader> BitpackedCodec::load(ownedbytes::OwnedBytes bytes) {
  auto stats = ColumnStats::deserialize(bytes);
  if (!stats) return std::unexpected(stats.error());
  const uint8_t width = compute_num_bits(stats->reduced_amplitude());
  const uint64_t needed = packed_len(stats->num_rows, width);
  // The length is checked once here, since get() reports no error for a row past the end of the
  // stream.
  if (bytes.len() < needed) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("Bit-packed column values cut short: {} bytes for {} rows of {} bits",
                    bytes.len(), stats->num_rows, width)));
  }
  return BitpackedReader(std::move(bytes), *stats);
}

}  // namespace skelvan::columnar
