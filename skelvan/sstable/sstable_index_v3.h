// The block index of a table: built by the table writer, read in place.
//
// Index section (between the end-of-blocks marker and the fst length; empty
// when the table has fewer than 2 blocks):
//
//   fst              fst length bytes   map: block separator key -> block number
//   metadata length  8 bytes LE         M = 36 bytes per group of 128 blocks
//   group records    M bytes            (block_addr.h)
//   address data     the rest           the groups' bit-packed residuals
//
// A block's separator key sorts at or after every key of the block and
// strictly before every key of the next; the last block keeps its real last
// key. So the first separator not below a key names the only block that
// can hold it.
#ifndef SKELVAN_SSTABLE_SSTABLE_INDEX_V3_H_
#define SKELVAN_SSTABLE_SSTABLE_INDEX_V3_H_

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"
#include "skelvan/fst/error.h"
#include "skelvan/fst/fst.h"
#include "skelvan/ownedbytes/owned_bytes.h"
#include "skelvan/sstable/block_addr.h"

namespace skelvan::sstable {

// One entry of the index builder: a block's separator key and address.
struct BlockMeta {
  std::vector<uint8_t> last_key_or_greater;
  BlockAddr block_addr;
};

// The I/O error of an fst builder error: the writer's own I/O error when it
// wraps one, else an error of kind other carrying the fst error's text.
IoError fst_error_to_io_error(const fst::Error& error);

class SSTableIndexBuilder {
 public:
  // Appends the entry of the block just written, with a copy of its last key.
  void add_block(std::span<const uint8_t> last_key, ByteRange range, uint64_t first_ordinal) {
    blocks_.push_back({{last_key.begin(), last_key.end()}, {range, first_ordinal}});
  }

  // Shortens the last entry's key to a separator that still sorts before
  // `next_key`, the next block's first key; nothing before the first entry.
  // REQUIRES: the last entry's key sorts strictly before `next_key` (the
  // program stops otherwise: keys out of order at a block boundary).
  void shorten_last_block_key_given_next_key(std::span<const uint8_t> next_key);

  // Writes the index section to `out` and returns the fst's length in bytes
  // (0, writing nothing, with fewer than 2 entries).
  IoResult<uint64_t> serialize(common::Write& out) const;

  const std::vector<BlockMeta>& blocks() const { return blocks_; }

 private:
  std::vector<BlockMeta> blocks_;  // one per block, in block order
};

class SSTableIndexV3 {
 public:
  // Opens the index section `section` whose first `fst_len` bytes are the
  // fst. Sizes that do not fit, a store whose block count differs from the
  // fst's key count, or an fst that cannot be opened, are the corruption
  // error.
  static IoResult<SSTableIndexV3> load(OwnedBytes section, uint64_t fst_len);

  // The number of the first block whose separator key is at least `key`,
  // or nothing when every separator is smaller. A damaged fst is the
  // corruption error.
  IoResult<std::optional<uint64_t>> locate_with_key(std::span<const uint8_t> key) const;
  // The address of block `block_id`, or nothing past the last block.
  std::optional<BlockAddr> get_block(uint64_t block_id) const { return store_.get(block_id); }
  // get_block of locate_with_key.
  IoResult<std::optional<BlockAddr>> get_block_with_key(std::span<const uint8_t> key) const;
  // The block holding ordinal `ord`; the last block for ordinals past the
  // last key.
  BlockAddr get_block_with_ord(uint64_t ord) const { return store_.binary_search_ord(ord).second; }

  uint64_t num_blocks() const { return store_.num_blocks(); }

 private:
  SSTableIndexV3(fst::Fst fst, BlockAddrStore store)
      : fst_(std::move(fst)), store_(std::move(store)) {}

  fst::Fst fst_;          // separator keys -> block numbers; shares the table's bytes
  BlockAddrStore store_;  // block addresses
};

}  // namespace skelvan::sstable

#endif  // SKELVAN_SSTABLE_SSTABLE_INDEX_V3_H_
