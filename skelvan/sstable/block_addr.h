// Block addresses and their compact store in the block index.
//
// Blocks are grouped 128 at a time. Each group has a 36-byte record
// (BlockAddrBlockMetadata, integers little-endian):
//
//   data offset              8   where the group's residuals start in the address data
//   reference start          8   s0, byte-range start of the group's first block
//   reference first ordinal  8   o0, first ordinal of the group's first block
//   range slope              4   expected growth of the start per block
//   ordinal slope            4   expected growth of the first ordinal per block
//   ordinal width            1   wo, bits per ordinal residual
//   range width              1   wr, bits per range residual
//   block count minus one    2   n - 1, n from 1 to 128
//
// Residuals, bit-packed least significant bit first into 64-bit LE words,
// the last word cut to the bytes its bits need: for blocks k = 1 .. n-1 the
// range residual (wr bits) then the ordinal residual (wo bits), and after
// them the end residual of the last block (wr bits). Modulo 2^64:
//
//   range residual k   = s_k - s0 - k * range slope + 2^(wr-1)
//   ordinal residual k = o_k - o0 - k * ordinal slope + 2^(wo-1)
//   end residual       = e_(n-1) - s0 - n * range slope + 2^(wr-1)
//
// Only starts are stored: blocks are contiguous, so block k ends where block
// k + 1 starts, and the last block ends at the stored end.
#ifndef SKELVAN_SSTABLE_BLOCK_ADDR_H_
#define SKELVAN_SSTABLE_BLOCK_ADDR_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/ownedbytes/owned_bytes.h"
#include "skelvan/sstable/value.h"

namespace skelvan::sstable {

using ownedbytes::OwnedBytes;

// Where one data block lies, and the ordinal of its first key.
struct BlockAddr {
  ByteRange range;             // counted from the first byte of the table
  uint64_t first_ordinal = 0;  // ordinal of the block's first key

  friend bool operator==(const BlockAddr&, const BlockAddr&) = default;
};

// Blocks per group of the store.
inline constexpr size_t kBlocksPerGroup = 128;

// The record of one group.
struct BlockAddrBlockMetadata {
  static constexpr size_t kSize = 36;
  // The widest residual a reader decodes.
  static constexpr uint8_t kMaxWidth = 56;

  uint64_t offset = 0;
  uint64_t ref_block_addr_start = 0;
  uint64_t ref_first_ordinal = 0;
  uint32_t range_slope = 0;
  uint32_t ordinal_slope = 0;
  uint8_t ordinal_num_bits = 0;
  uint8_t range_num_bits = 0;
  uint16_t block_count_minus_one = 0;

  // Appends the 36-byte record to `out`.
  void serialize(std::vector<uint8_t>& out) const;
  // The record at the front of `bytes`. REQUIRES: bytes.size() >= kSize.
  static BlockAddrBlockMetadata deserialize(std::span<const uint8_t> bytes);

  size_t num_blocks() const { return size_t{block_count_minus_one} + 1; }
  // The number of bytes of the group's residuals.
  uint64_t num_data_bytes() const;

  // The address of block `i` of the group, decoded from `data` (the address
  // data from this group's offset on; bytes past its end count as 0), or
  // nothing when the group has no block i or `data` is too short for it.
  // REQUIRES: both widths at most kMaxWidth (checked when the store opens).
  std::optional<BlockAddr> deserialize_block_addr(std::span<const uint8_t> data, size_t i) const;
  // The first ordinal of block `i`. REQUIRES: 1 <= i < num_blocks(), and
  // `data` holds the group's residuals.
  uint64_t first_ordinal(std::span<const uint8_t> data, size_t i) const;

  friend bool operator==(const BlockAddrBlockMetadata&, const BlockAddrBlockMetadata&) = default;
};

// The group records and address data of a table, read in place.
class BlockAddrStore {
 public:
  // Checks the store's size relations: whole records, residuals inside the
  // data, widths a reader can decode, full groups before the last. A store
  // that breaks them is the corruption error.
  static IoResult<BlockAddrStore> open(OwnedBytes metadata, OwnedBytes data);

  // The number of blocks.
  uint64_t num_blocks() const { return num_blocks_; }
  // The address of block `block_id`, or nothing past the last block.
  std::optional<BlockAddr> get(uint64_t block_id) const;
  // The block holding ordinal `ord` (the last block whose first ordinal is
  // not above it), with its number; the last block for ordinals past the
  // last key. REQUIRES: num_blocks() > 0.
  std::pair<uint64_t, BlockAddr> binary_search_ord(uint64_t ord) const;

 private:
  BlockAddrStore(OwnedBytes metadata, OwnedBytes data, uint64_t num_blocks)
      : metadata_(std::move(metadata)), data_(std::move(data)), num_blocks_(num_blocks) {}

  size_t num_groups() const { return metadata_.len() / BlockAddrBlockMetadata::kSize; }
  BlockAddrBlockMetadata group(size_t g) const {
    return BlockAddrBlockMetadata::deserialize(
        metadata_.as_slice().subspan(g * BlockAddrBlockMetadata::kSize));
  }
  std::span<const uint8_t> group_data(const BlockAddrBlockMetadata& meta) const {
    return data_.as_slice().subspan(meta.offset);
  }

  OwnedBytes metadata_;  // the group records
  OwnedBytes data_;      // the residuals of every group
  uint64_t num_blocks_;  // blocks over all groups
};

// Builds the group records and the address data.
class BlockAddrStoreWriter {
 public:
  BlockAddrStoreWriter() { pending_.reserve(kBlocksPerGroup); }

  // Adds the next block's address; a full group is written at once.
  IoResult<void> write_block_meta(const BlockAddr& addr);
  // Writes the pending group; nothing when it is empty. Addresses too far
  // from the group's fitted line to decode (beyond 2^55) are an error of
  // kind invalid input.
  IoResult<void> flush_block();

  const std::vector<uint8_t>& metadata() const { return metadata_; }
  const std::vector<uint8_t>& data() const { return data_; }

 private:
  std::vector<BlockAddr> pending_;  // the group being built, at most 128
  std::vector<uint8_t> metadata_;   // group records written so far
  std::vector<uint8_t> data_;       // residuals written so far
};

}  // namespace skelvan::sstable

#endif  // SKELVAN_SSTABLE_BLOCK_ADDR_H_
