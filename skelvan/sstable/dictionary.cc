/*
 * Opens a table from its end backwards and turns key bounds into byte ranges of its data. open()
 * reads the footer, whose index offset parts the data from the index and whose version picks the
 * index form. The two read methods then check the addresses that index gives against the data
 * slice before reading.
 */
#include "skelvan/sstable/dictionary.h"

#include <fmt/format.h>

#include "skelvan/common/little_endian.h"

namespace skelvan::sstable {

using common::FileSlice;
using common::load_le;

IoResult<OpenedTable> OpenedTable::open(const FileSlice& file) {
  auto split = file.split_from_end(kFooterLen);
  if (!split) return std::unexpected(split.error());
  auto& [body, footer_slice] = *split;
  auto footer = footer_slice.read_bytes();
  if (!footer) return std::unexpected(footer.error());
  if (footer->len() < kFooterLen) {
    return std::unexpected(IoError::unexpected_eof("failed to fill whole buffer"));
  }
  // Little-endian footer fields: index offset in bytes 0-7, key count in 8-15, version in 16-19.
  const uint64_t index_offset = load_le<uint64_t>(footer->data());
  const uint64_t num_terms = load_le<uint64_t>(footer->data() + 8);
  const uint32_t version = load_le<uint32_t>(footer->data() + 16);
  if (version != kVersion && version != kVersion2) {
    return std::unexpected(IoError::other(
        fmt::format("Unsuported sstable version, expected one of [2, 3], found {}", version)));
  }
  if (index_offset > body.len()) return std::unexpected(corruption_error());
  auto [data, index_slice] = body.split(index_offset);
  auto index_bytes = index_slice.read_bytes();
  if (!index_bytes) return std::unexpected(index_bytes.error());

  if (version == kVersion2) {
    auto index = sstable_index_v2::SSTableIndex::load(std::move(*index_bytes));
    if (!index) return std::unexpected(corruption_error());
    return OpenedTable(std::move(data), SSTableIndex(std::move(*index)), num_terms);
  }
  // A version 3 index ends with the 8-byte fst_len, so 100 bytes give a 92-byte section.
  if (index_bytes->len() < 8) return std::unexpected(corruption_error());
  auto [section, fst_len_bytes] = std::move(*index_bytes).split(index_bytes->len() - 8);
  const uint64_t fst_len = load_le<uint64_t>(fst_len_bytes.data());
  // Zero means no index is stored: one block with first ordinal 0 stands for the whole data, up to
  // index_offset.
  if (fst_len == 0) {
    const SSTableIndex::SingleBlock single{{{0, index_offset}, 0}};
    return OpenedTable(std::move(data), SSTableIndex(single), num_terms);
  }
  auto index = SSTableIndexV3::load(std::move(section), fst_len);
  if (!index) return std::unexpected(corruption_error());
  return OpenedTable(std::move(data), SSTableIndex(std::move(*index)), num_terms);
}

IoResult<OwnedBytes> OpenedTable::read_block(const BlockAddr& block) const {
  const ByteRange& range = block.range;
  // Both tests are needed: a range from 10 to 5 may end within the data and still be reversed.
  if (range.start > range.end || range.end > data_.len()) {
    return std::unexpected(corruption_error());
  }
  return data_.read_bytes_slice(range.start, range.end);
}

IoResult<KeyRangeBytes> OpenedTable::key_range_bytes(const Bound& lower, const Bound& upper) const {
  KeyRangeBytes result;
  uint64_t start = 0;
  if (lower.kind != Bound::Kind::kUnbounded) {
    auto first = index_.locate_with_key(lower.key);
    if (!first) return std::unexpected(first.error());
    if (!*first) return result;  // every key is below the lower bound
    result.first_block = index_.get_block(**first);
    // The index names only blocks it holds; anything else is damage.
    if (!result.first_block) return std::unexpected(corruption_error());
    start = result.first_block->range.start;
  }
  // Stays at the end of the data when there is no upper bound or no block is located for the upper
  // key.
  uint64_t end = data_.len();
  if (upper.kind != Bound::Kind::kUnbounded) {
    auto last = index_.locate_with_key(upper.key);
    if (!last) return std::unexpected(last.error());
    if (*last) {
      const std::optional<BlockAddr> last_block = index_.get_block(**last);
      if (!last_block) return std::unexpected(corruption_error());
      end = last_block->range.end;
    }
  }
  if (start > data_.len() || end > data_.len()) return std::unexpected(corruption_error());
  // first_block may already be set here while the bytes stay empty.
  if (start >= end) return result;  // the lower bound lies beyond the upper one
  auto bytes = data_.read_bytes_slice(start, end);
  if (!bytes) return std::unexpected(bytes.error());
  result.bytes = std::move(*bytes);
  // With blocks [0, 100) and [100, 180) in 184 bytes of data, bounds that both fall in the second
  // block read [100, 180) and leave this false; without an upper bound the read is [100, 184) and
  // this is true.
  result.reads_to_end = end == data_.len();
  return result;
}

}  // namespace skelvan::sstable
