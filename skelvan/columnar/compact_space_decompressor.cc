#include "skelvan/columnar/compact_space_decompressor.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "skelvan/columnar/bit_packer.h"
#include "skelvan/common/binary_serializable.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/common/vint.h"

namespace skelvan::columnar {

namespace {

IoError decompressor_error(std::string text) { return IoError::invalid_data(std::move(text)); }

}  // namespace

CompactSpaceDecompressor::CompactSpaceDecompressor(ownedbytes::OwnedBytes codes, CompactSpace space,
                                                   uint8_t num_bits, uint128 min, uint128 max,
                                                   uint32_t num_rows)
    : codes_(std::move(codes)),
      compact_space_(std::move(space)),
      unpacker_(num_bits),
      min_value_(min),
      max_value_(max),
      num_rows_(num_rows) {}

IoResult<CompactSpaceDecompressor> CompactSpaceDecompressor::open(ownedbytes::OwnedBytes bytes) {
  if (bytes.len() < 4) {
    return std::unexpected(decompressor_error("Compact space body shorter than 4 bytes"));
  }
  const uint32_t footer_len = common::load_le<uint32_t>(bytes.data() + bytes.len() - 4);
  if (footer_len > bytes.len() - 4) {
    return std::unexpected(decompressor_error(
        fmt::format("Compact space footer of {} bytes in a body of {}", footer_len, bytes.len())));
  }
  const size_t codes_len = bytes.len() - 4 - footer_len;
  std::span<const uint8_t> footer = bytes.as_slice().subspan(codes_len, footer_len);

  if (auto flags = common::deserialize<uint64_t>(footer); !flags) {
    return std::unexpected(flags.error());
  }
  auto min = common::VIntU128::deserialize_u128(footer);
  if (!min) return std::unexpected(min.error());
  auto max = common::VIntU128::deserialize_u128(footer);
  if (!max) return std::unexpected(max.error());
  auto rows = common::VIntU128::deserialize_u128(footer);
  if (!rows) return std::unexpected(rows.error());
  auto num_bits = common::deserialize<uint8_t>(footer);
  if (!num_bits) return std::unexpected(num_bits.error());
  auto space = CompactSpace::deserialize(footer);
  if (!space) return std::unexpected(space.error());

  // Codes are u32: the writer never uses more than 32 bits.
  if (*num_bits > 32) {
    return std::unexpected(
        decompressor_error(fmt::format("Compact space codes of {} bits", *num_bits)));
  }
  const auto num_rows = static_cast<uint32_t>(*rows);
  if (packed_len(num_rows, *num_bits) > codes_len) {
    return std::unexpected(decompressor_error(
        fmt::format("Compact space codes cut short: {} bytes for {} rows of {} bits", codes_len,
                    num_rows, *num_bits)));
  }
  return CompactSpaceDecompressor(bytes.slice(0, codes_len), std::move(*space), *num_bits, *min,
                                  *max, num_rows);
}

void CompactSpaceDecompressor::get_row_ids_for_value_range(ValueRange<uint128> range, RowRange rows,
                                                           std::vector<uint32_t>& positions) const {
  if (range.low > range.high) return;
  const std::span<const RangeMapping> ranges = compact_space_.ranges();
  const CompactLookup low = compact_space_.u128_to_compact(range.low);
  const CompactLookup high = compact_space_.u128_to_compact(range.high);
  // Both bounds in the same gap: no value can lie between them.
  if (!low.code && !high.code && low.position == high.position) return;
  // A bound in a gap moves to the nearest code inside the range: the first
  // code after the gap for the low bound, the last code before it for the
  // high bound. Those ranges exist: otherwise both bounds would share the gap
  // below the first range or above the last one.
  const uint32_t low_code = low.code ? *low.code : ranges[low.position].compact_start;
  const uint32_t high_code = high.code ? *high.code : ranges[high.position - 1].compact_end();
  get_row_ids_for_code_range(low_code, high_code, rows, positions);
}

void CompactSpaceDecompressor::get_row_ids_for_code_range(uint64_t low, uint64_t high,
                                                          RowRange rows,
                                                          std::vector<uint32_t>& positions) const {
  if (low > high) return;
  rows.end = std::min(rows.end, num_rows_);
  unpacker_.get_ids_for_value_range({low, high}, rows, codes_.as_slice(), positions);
}

CompactSpaceU64Accessor::CompactSpaceU64Accessor(CompactSpaceDecompressor decompressor)
    : decompressor_(std::move(decompressor)),
      min_code_(decompressor_.compact_space()
                    .u128_to_compact(decompressor_.min_value())
                    .code.value_or(0)),
      max_code_(decompressor_.compact_space()
                    .u128_to_compact(decompressor_.max_value())
                    .code.value_or(0)) {}

void CompactSpaceU64Accessor::get_row_ids_for_value_range(ValueRange<uint64_t> range, RowRange rows,
                                                          std::vector<uint32_t>& positions) const {
  // Codes keep the values' order, so the range is searched in the codes
  // themselves: no round trip through the values, and bounds beyond 32 bits
  // keep their meaning.
  decompressor_.get_row_ids_for_code_range(range.low, range.high, rows, positions);
}

}  // namespace skelvan::columnar
