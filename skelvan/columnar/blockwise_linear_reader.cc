/*
 * Loads a stored body into a reader and answers range searches on it. load takes the statistics
 * off the front and the block table off the back, treats the bytes between as packed data, and
 * checks each block's width and extent before it builds the reader, since row reads have no way to
 * report an error. The search translates the range into reduced values once, then compares each
 * row's line value plus residual with it, without multiplying by the gcd.
 */
#include "skelvan/columnar/blockwise_linear_reader.h"

#include <algorithm>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "skelvan/columnar/bit_packer.h"
#include "skelvan/common/binary_serializable.h"
#include "skelvan/common/little_endian.h"

namespace skelvan::columnar {

namespace {

constexpr uint32_t kBlockLen = 512;

IoError damaged(std::string text) { return IoError::invalid_data(std::move(text)); }

}  // namespace

// blocks_data_ and num_blocks_ are taken from the member blocks_, as the parameter has been moved
// from by then; this relies on blocks_ being declared before them.
BlockwiseLinearReader::BlockwiseLinearReader(ownedbytes::OwnedBytes data, const ColumnStats& stats,
                                             std::shared_ptr<const std::vector<Block>> blocks)
    : data_(std::move(data)),
      stats_(stats),
      min_value_(stats.min_value),
      gcd_(stats.gcd),
      blocks_(std::move(blocks)),
      blocks_data_(blocks_->data()),
      num_blocks_(blocks_->size()) {}

void BlockwiseLinearReader::get_row_ids_for_value_range(ValueRange<uint64_t> range, RowRange rows,
                                                        std::vector<uint32_t>& hits) const {
  const uint64_t min = stats_.min_value;
  if (range.low > range.high || range.high < min || range.low > stats_.max_value) return;
  // Every stored value is min + gcd * u with u at most the reduced amplitude,
  // so the value lies in the range exactly when u lies in [u_low, u_high].
  const uint64_t low_offset = std::max(range.low, min) - min;
  // Rounded up, while the upper bound rounds down: with minimum 10 and gcd 10, the range 15..30
  // gives 5 / 10 + 1 = 1 and 20 / 10 = 2, the values 20 and 30.
  const uint64_t u_low = low_offset / gcd_ + (low_offset % gcd_ != 0 ? 1 : 0);
  const uint64_t u_high = (range.high - min) / gcd_;
  if (u_high < u_low) return;  // the range falls between two stored values
  const uint64_t u_span = u_high - u_low;
  const uint32_t end = std::min(rows.end, stats_.num_rows);
  uint32_t selected[32];
  for (uint32_t row = rows.start; row < end;) {
    const Block& block = blocks_data_[row >> 9];
    const std::span<const uint8_t> data = data_.as_slice().subspan(block.data_offset);
    const uint32_t block_end = std::min(end, (row | 511) + 1);
    while (row < block_end) {
      const uint32_t n = std::min(32u, block_end - row);
      uint32_t k = 0;
      for (uint32_t j = 0; j < n; ++j) {
        const uint32_t x = (row + j) & 511;
        const uint64_t u = block.line.eval(x) + block.unpacker.get(x, data);
        selected[k] = row + j;
        // One unsigned comparison tests both bounds, as a u below u_low wraps to a huge number.
        // The row was stored regardless, and k moves on only for a match, so the next row
        // overwrites a miss.
        k += static_cast<uint32_t>(u - u_low <= u_span);
      }
      hits.insert(hits.end(), selected, selected + k);
      row += n;
    }
  }
}

IoResult<BlockwiseLinearReader> BlockwiseLinearCodec::load(ownedbytes::OwnedBytes bytes) {
  // Moves `bytes` past the statistics, so the lengths below count only what follows them.
  auto stats = ColumnStats::deserialize(bytes);
  if (!stats) return std::unexpected(stats.error());
  if (bytes.len() < 4) {
    return std::unexpected(damaged("Blockwise linear column values too short for a table length"));
  }
  const uint32_t table_len = common::load_le<uint32_t>(bytes.data() + bytes.len() - 4);
  // Subtracting from the length, which is at least 4 here, avoids table_len + 4, which could wrap
  // in 32 bits.
  if (table_len > bytes.len() - 4) {
    return std::unexpected(damaged(fmt::format(
        "Blockwise linear block table of {} bytes in {} bytes of column values", table_len,
        bytes.len())));
  }
  const size_t packed_end = bytes.len() - 4 - table_len;
  std::span<const uint8_t> table = bytes.as_slice().subspan(packed_end, table_len);
  ownedbytes::OwnedBytes packed = bytes.slice(0, packed_end);

  const uint64_t num_rows = stats->num_rows;
  const uint64_t num_blocks = (num_rows + kBlockLen - 1) / kBlockLen;
  auto blocks = std::make_shared<std::vector<BlockwiseLinearReader::Block>>();
  // Every entry takes at least 3 bytes: a damaged row count cannot make this
  // reserve more than the table could describe.
  blocks->reserve(std::min<uint64_t>(num_blocks, table.size() / 3));
  uint64_t offset = 0;
  for (uint64_t k = 0; k < num_blocks; ++k) {
    auto line = Line::deserialize(table);
    if (!line) return std::unexpected(line.error());
    auto width = common::deserialize<uint8_t>(table);
    if (!width) return std::unexpected(width.error());
    if (!is_valid_num_bits(*width)) {
      return std::unexpected(
          damaged(fmt::format("Invalid bit width {} in blockwise linear block {}", *width, k)));
    }
    // For 1100 rows the blocks hold 512, 512 and 76 rows; measuring the last one as full would
    // reject valid bodies.
    const uint64_t rows_in_block = std::min<uint64_t>(kBlockLen, num_rows - k * kBlockLen);
    if (offset + packed_len(rows_in_block, *width) > packed.len()) {
      return std::unexpected(damaged(
          fmt::format("Blockwise linear block {} lies beyond the {} bytes of packed data", k,
                      packed.len())));
    }
    blocks->push_back(BlockwiseLinearReader::Block{*line, BitUnpacker(*width), offset});
    offset += uint64_t{64} * *width;  // a full block's bytes
  }
  return BlockwiseLinearReader(std::move(packed), *stats, std::move(blocks));
}

}  // namespace skelvan::columnar
