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

BlockwiseLinearReader::BlockwiseLinearReader(ownedbytes::OwnedBytes data, const ColumnStats& stats,
                                             std::shared_ptr<const std::vector<Block>> blocks)
    : data_(std::move(data)),
      stats_(stats),
      min_value_(stats.min_value),
      gcd_(stats.gcd),
      blocks_(std::move(blocks)),
      blocks_data_(blocks_->data()) {}

IoResult<BlockwiseLinearReader> BlockwiseLinearCodec::load(ownedbytes::OwnedBytes bytes) {
  auto stats = ColumnStats::deserialize(bytes);
  if (!stats) return std::unexpected(stats.error());
  if (bytes.len() < 4) {
    return std::unexpected(damaged("Blockwise linear column values too short for a table length"));
  }
  const uint32_t table_len = common::load_le<uint32_t>(bytes.data() + bytes.len() - 4);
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
