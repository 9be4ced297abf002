/*
 * Decodes a block index into a vector held in stored order and answers lookups from it by binary
 * search. Loading walks the index blocks through the delta reader, taking one key and one decoded
 * address per entry; later lookups by key, block number or ordinal read only that vector.
 */
#include "skelvan/sstable/sstable_index_v2.h"

#include <algorithm>

#include "skelvan/sstable/delta_reader.h"
#include "skelvan/sstable/vint.h"

namespace skelvan::sstable {

// The numbers 2, 0, 9, 0, 9, 2 give a count of 2 and a first start of 0, hence [0, 9) from ordinal
// 0 and [9, 18) from ordinal 2.
IoResult<size_t> IndexValueReader::load(std::span<const uint8_t> bytes) {
  addrs_.clear();
  if (bytes.empty()) return 0;
  size_t pos = 0;
  const std::optional<uint64_t> n = vint::read_strict(bytes, &pos);
  const std::optional<uint64_t> first_start = vint::read_strict(bytes, &pos);
  // Each entry takes at least two bytes: a count beyond them is damage.
  if (!n || !first_start || *n > (bytes.size() - pos) / 2) {
    return std::unexpected(corruption_error());
  }
  addrs_.reserve(*n);
  uint64_t start = *first_start;
  uint64_t ordinal = 0;
  for (uint64_t i = 0; i < *n; ++i) {
    const std::optional<uint64_t> len = vint::read_strict(bytes, &pos);
    const std::optional<uint64_t> ordinal_delta = vint::read_strict(bytes, &pos);
    if (!len || !ordinal_delta) return std::unexpected(corruption_error());
    ordinal += *ordinal_delta;
    addrs_.push_back({{start, start + *len}, ordinal});
    start += *len;
  }
  return pos;
}

namespace sstable_index_v2 {

IoResult<SSTableIndex> SSTableIndex::load(OwnedBytes bytes) {
  DeltaReader<IndexValueReader> reader(std::move(bytes), nullptr, EndMarker::kAnywhere);
  std::vector<BlockMeta> blocks;
  std::vector<uint8_t> key;
  for (;;) {
    auto more = reader.advance();
    if (!more) return std::unexpected(corruption_error());
    if (!*more) break;
    reader.append_key(key);
    // The entry takes its own copy of the key, because the buffer is carried over to the next
    // append_key call.
    blocks.push_back({key, reader.value()});
  }
  return SSTableIndex(std::move(blocks));
}

std::optional<uint64_t> SSTableIndex::locate_with_key(std::span<const uint8_t> key) const {
  // Relies on entries in ascending key order. With separators "b" and "d", key "b" gives 0, "c"
  // gives 1 and "e" gives nothing.
  const auto it = std::ranges::partition_point(blocks_, [&](const BlockMeta& block) {
    return std::ranges::lexicographical_compare(block.last_key_or_greater, key);
  });
  if (it == blocks_.end()) return std::nullopt;
  return static_cast<uint64_t>(it - blocks_.begin());
}

std::optional<BlockAddr> SSTableIndex::get_block(uint64_t block_id) const {
  if (block_id >= blocks_.size()) return std::nullopt;
  return blocks_[block_id].block_addr;
}

std::optional<BlockAddr> SSTableIndex::get_block_with_key(std::span<const uint8_t> key) const {
  const std::optional<uint64_t> block_id = locate_with_key(key);
  if (!block_id) return std::nullopt;
  return get_block(*block_id);
}

std::optional<BlockAddr> SSTableIndex::get_block_with_ord(uint64_t ord) const {
  if (blocks_.empty()) return std::nullopt;
  // Finds the first entry that starts above `ord`, so the wanted one is just before it. With first
  // ordinals 0 and 2, ordinal 1 gives entry 0, and 2 or 99 gives entry 1.
  const auto it = std::ranges::partition_point(
      blocks_, [&](const BlockMeta& block) { return block.block_addr.first_ordinal <= ord; });
  if (it == blocks_.begin()) return blocks_.front().block_addr;
  return std::prev(it)->block_addr;
}

}  // namespace sstable_index_v2
}  // namespace skelvan::sstable
