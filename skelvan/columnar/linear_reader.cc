/*
 * Parses a linear column body from front to back (statistics, line, width, residuals) and hands
 * the pieces to a reader that keeps the remaining bytes. A reader is made only once the width is
 * valid and the residual stream is long enough for every row.
 */
#include "skelvan/columnar/linear_reader.h"

#include <span>
#include <utility>

#include <fmt/format.h>

#include "skelvan/columnar/bit_packer.h"
#include "skelvan/common/binary_serializable.h"

namespace skelvan::columnar {

IoResult<LinearReader> LinearCodec::load(ownedbytes::OwnedBytes bytes) {
  auto stats = ColumnStats::deserialize(bytes);
  if (!stats) return std::unexpected(stats.error());
  std::span<const uint8_t> cursor = bytes.as_slice();
  auto line = Line::deserialize(cursor);
  if (!line) return std::unexpected(line.error());
  auto width = common::deserialize<uint8_t>(cursor);
  if (!width) return std::unexpected(width.error());
  if (!is_valid_num_bits(*width)) {
    return std::unexpected(
        IoError::invalid_data(fmt::format("Invalid bit width {} in linear column values", *width)));
  }
  // The line and the width were read through `cursor`, which leaves `bytes` in place; dropping
  // what the cursor consumed puts the first residual at the front of `bytes`.
  bytes.advance(bytes.len() - cursor.size());
  const uint64_t needed = packed_len(stats->num_rows, *width);
  if (bytes.len() < needed) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("Linear column values cut short: {} bytes for {} rows of {} bits", bytes.len(),
                    stats->num_rows, *width)));
  }
  return LinearReader(std::move(bytes), *stats, *line, BitUnpacker(*width));
}

}  // namespace skelvan::columnar
