// SSTableIndex: the block index of an open table, in one of three forms.
//
//  - the version-3 index (sstable_index_v3.h);
//  - the single-block form, for a version-3 table without index section:
//    one block covering [0, index offset) with first ordinal 0 (the range
//    ends with the end-of-blocks marker, which the block reader treats as
//    the end of the data);
//  - the version-2 list of older tables (sstable_index_v2.h).
#ifndef SKELVAN_SSTABLE_SSTABLE_INDEX_H_
#define SKELVAN_SSTABLE_SSTABLE_INDEX_H_

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "skelvan/common/io_error.h"
#include "skelvan/sstable/block_addr.h"
#include "skelvan/sstable/sstable_index_v2.h"
#include "skelvan/sstable/sstable_index_v3.h"

namespace skelvan::sstable {

class SSTableIndex {
 public:
  struct SingleBlock {
    BlockAddr block_addr;
  };

  explicit SSTableIndex(SSTableIndexV3 index) : index_(std::move(index)) {}
  explicit SSTableIndex(sstable_index_v2::SSTableIndex index) : index_(std::move(index)) {}
  explicit SSTableIndex(SingleBlock block) : index_(block) {}

  // The number of the first block whose separator key is at least `key`, or
  // nothing when every separator is smaller (block 0 in the single-block
  // form). A damaged version-3 fst is the corruption error.
  IoResult<std::optional<uint64_t>> locate_with_key(std::span<const uint8_t> key) const;
  // The address of block `block_id`, or nothing past the last block.
  std::optional<BlockAddr> get_block(uint64_t block_id) const;
  // get_block of locate_with_key.
  IoResult<std::optional<BlockAddr>> get_block_with_key(std::span<const uint8_t> key) const;
  // The block holding ordinal `ord`, the last for ordinals past the last key;
  // nothing only for a version-2 index without entries.
  std::optional<BlockAddr> get_block_with_ord(uint64_t ord) const;

 private:
  std::variant<SSTableIndexV3, SingleBlock, sstable_index_v2::SSTableIndex> index_;
};

}  // namespace skelvan::sstable

#endif  // SKELVAN_SSTABLE_SSTABLE_INDEX_H_
