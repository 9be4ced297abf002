// The block index of version-2 tables, read only.
//
// The index section is itself a run of data blocks (block_reader.h,
// delta_reader.h) with one key per data block of the table, its separator
// key, whose value is the block's address. Its value block
// (IndexValueReader), all varints:
//
//   n                 the number of entries
//   start             the start of the first entry's byte range
//   n times:          the length of the entry's byte range, and the
//                     difference between its first ordinal and the previous
//                     entry's (the first taken from 0)
//
// Each entry's range starts where the previous one ended. The whole index is
// loaded into memory when the table opens.
#ifndef SKELVAN_SSTABLE_SSTABLE_INDEX_V2_H_
#define SKELVAN_SSTABLE_SSTABLE_INDEX_V2_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/ownedbytes/owned_bytes.h"
#include "skelvan/sstable/block_addr.h"

namespace skelvan::sstable {

// The values of a version-2 index block: one BlockAddr per key.
class IndexValueReader {
 public:
  using Value = BlockAddr;

  // Decodes the value block at the front of `bytes` and gives the number of
  // bytes it took; no bytes give 0. Damaged counts are the corruption error.
  IoResult<size_t> load(std::span<const uint8_t> bytes);

  bool has_value(size_t key_index) const { return key_index < addrs_.size(); }
  const BlockAddr& value(size_t key_index) const { return addrs_[key_index]; }

 private:
  std::vector<BlockAddr> addrs_;  // one per key of the block, reused
};

namespace sstable_index_v2 {

// One entry: a block's separator key and its address.
struct BlockMeta {
  std::vector<uint8_t> last_key_or_greater;
  BlockAddr block_addr;
};

class SSTableIndex {
 public:
  // Reads every entry of the index section `bytes`. A block that cannot be
  // read is the corruption error.
  static IoResult<SSTableIndex> load(OwnedBytes bytes);

  // The number of the first entry whose key is at least `key`, or nothing.
  std::optional<uint64_t> locate_with_key(std::span<const uint8_t> key) const;
  // The address of block `block_id`, or nothing past the last entry.
  std::optional<BlockAddr> get_block(uint64_t block_id) const;
  // get_block of locate_with_key.
  std::optional<BlockAddr> get_block_with_key(std::span<const uint8_t> key) const;
  // The last entry whose first ordinal is not above `ord` (the first entry
  // when none is); nothing for an index without entries.
  std::optional<BlockAddr> get_block_with_ord(uint64_t ord) const;

  const std::vector<BlockMeta>& blocks() const { return blocks_; }

 private:
  explicit SSTableIndex(std::vector<BlockMeta> blocks) : blocks_(std::move(blocks)) {}

  std::vector<BlockMeta> blocks_;  // in block order
};

}  // namespace sstable_index_v2
}  // namespace skelvan::sstable

#endif  // SKELVAN_SSTABLE_SSTABLE_INDEX_V2_H_
