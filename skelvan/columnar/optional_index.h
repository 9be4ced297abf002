// OptionalIndex: the set of documents of an optional column that have a
// value, with membership, rank (a document's value row) and select (the
// document of a value row).
//
// Documents are u32 and cut into blocks of 65,536: document d lies in block
// d >> 16 at position d & 0xFFFF. Every block holding n >= 1 documents is
// stored in the smaller of two forms (dense on a tie):
//   sparse (n <= 5,119)  n positions, u16 little-endian, strictly ascending
//   dense  (n >= 5,120)  1,024 mini-blocks of 10 bytes; mini-block k covers
//                        positions 64k .. 64k + 63:
//                          u64 LE bitmap, bit i set when 64k + i is present
//                          u16 LE rank, the set bits of mini-blocks 0 .. k-1
//
// Byte form of an optional index body (optional_index_serializer.h writes it):
//   num_rows      VInt, the number of documents covered
//   block data    every non-empty block in ascending block id, no padding
//   block metas   4 bytes per non-empty block, ascending block id:
//                   u16 LE block id, u16 LE (documents in the block - 1)
//   m             u16 LE, the number of block metas
// A set with no document is the VInt of num_rows followed by 00 00.
#ifndef SKELVAN_COLUMNAR_OPTIONAL_INDEX_H_
#define SKELVAN_COLUMNAR_OPTIONAL_INDEX_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "skelvan/columnar/bit_select.h"
#include "skelvan/columnar/iterable.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::columnar {

inline constexpr uint32_t kOptionalIndexBlockLen = 65'536;  // documents per block
inline constexpr uint32_t kDenseBlockThreshold = 5'120;     // fewest documents of a dense block
inline constexpr uint32_t kDenseMiniBlocks = 1'024;         // mini-blocks of a dense block
inline constexpr uint32_t kDenseMiniBlockBytes = 10;        // bitmap and rank
inline constexpr uint32_t kDenseBlockBytes = kDenseMiniBlocks * kDenseMiniBlockBytes;

// Where one block of the set lives, for every block id 0 .. ceil(num_rows /
// 65,536) - 1. A block without documents is sparse with 0 documents.
struct OptionalBlockMeta {
  uint32_t non_null_rows_before = 0;  // documents of the set in earlier blocks
  uint32_t start_byte_offset = 0;     // where the block's bytes begin in the block data
  uint32_t num_non_null_rows = 0;     // documents in this block (0 to 65,536)
  bool dense = false;                 // dense form (else sparse)
};

class OptionalIndexSelectCursor;
class OptionalIndexRowIter;

// Immutable after opening; copies are cheap (they share the block data and
// the block metas) and may be used from any number of threads at once. No
// query allocates.
class OptionalIndex {
 public:
  // An index over no documents.
  OptionalIndex();

  // The number of documents covered (0 .. num_rows - 1).
  uint32_t num_rows() const { return num_rows_; }
  // The number of documents in the set (the number of value rows).
  uint32_t num_non_nulls() const { return num_non_nulls_; }
  // The number of blocks, ceil(num_rows / 65,536).
  uint32_t num_blocks() const { return static_cast<uint32_t>(metas_.size()); }

  // Whether `doc` is in the set; false for a document whose block is past the
  // last block.
  bool contains(uint32_t doc) const;

  // The number of documents of the set below `doc`: its value row when it is
  // in the set. num_rows or more gives num_non_nulls().
  uint32_t rank(uint32_t doc) const;

  // The rank of `doc` when it is in the set (one block lookup, membership and
  // rank in one pass), else nothing.
  std::optional<uint32_t> rank_if_exists(uint32_t doc) const;

  // A select walk over this index; it borrows the index.
  OptionalIndexSelectCursor select_cursor() const;

  // The documents of the set in ascending order; the walk borrows the index.
  OptionalIndexRowIter iter_rows() const;

  std::span<const OptionalBlockMeta> block_metas() const { return metas_; }

 private:
  friend class OptionalIndexSelectCursor;
  friend class OptionalIndexRowIter;
  friend IoResult<OptionalIndex> open_optional_index(ownedbytes::OwnedBytes bytes);

  OptionalIndex(uint32_t num_rows, uint32_t num_non_nulls, ownedbytes::OwnedBytes block_data,
                std::shared_ptr<const std::vector<OptionalBlockMeta>> metas);

  // The bytes of block `meta` (10,240 for dense, 2n for sparse).
  const uint8_t* block_bytes(const OptionalBlockMeta& meta) const {
    return block_data_.data() + meta.start_byte_offset;
  }

  uint32_t num_rows_ = 0;              // documents covered
  uint32_t num_non_nulls_ = 0;         // documents in the set
  ownedbytes::OwnedBytes block_data_;  // the block data part of the body
  std::shared_ptr<const std::vector<OptionalBlockMeta>> owned_metas_;  // one per block id
  std::span<const OptionalBlockMeta> metas_;  // *owned_metas_, for direct access
};

// Opens an optional index body (the bytes after the cardinality code of the
// column index). The block data is checked and shared, not copied. Errors
// (invalid data unless noted):
//   - a body shorter than 2 bytes;
//   - num_rows cut short: "Reach end of buffer while reading VInt"; num_rows
//     beyond u32;
//   - block metas that need more bytes than follow num_rows;
//   - block ids not strictly ascending, a block id past the blocks num_rows
//     covers, a block with more documents than rows it covers;
//   - block data whose length is not the sum of the block sizes;
//   - a block whose contents disagree with its meta: sparse positions not
//     strictly ascending, a position or dense bit at or past the rows the
//     block covers, dense bits other than its count, a mini-block rank other
//     than the bits before it.
// Reading the positions and mini-blocks to check them costs a pass over the
// block data: 10,240 bytes per dense block, 2 per sparse document.
IoResult<OptionalIndex> open_optional_index(ownedbytes::OwnedBytes bytes);

// The state of one select walk. Each select of a non-decreasing sequence of
// ranks costs O(1) amortized: the block search starts at the current block,
// and in a dense block the mini-block search starts where the previous one
// ended. A smaller rank than the last one is answered too, by searching again
// from the first block or mini-block.
class OptionalIndexSelectCursor {
 public:
  explicit OptionalIndexSelectCursor(const OptionalIndex& index) : index_(&index) {}

  // The document holding value row `rank`.
  // REQUIRES: rank < num_non_nulls() (checked: aborts otherwise).
  uint32_t select(uint32_t rank) {
    uint32_t q = rank - block_first_rank_;
    // One comparison covers both leaving the block forwards and backwards.
    if (q >= block_len_) [[unlikely]] {
      enter_block_of(rank);
      q = rank - block_first_rank_;
    }
    if (!dense_) return block_base_ + common::load_le<uint16_t>(block_bytes_ + 2 * q);
    return block_base_ + select_dense(q);
  }

 private:
  // Makes the block holding `rank` the current block.
  void enter_block_of(uint32_t rank);
  // The position of in-block rank q in the current dense block.
  uint32_t select_dense(uint32_t q) {
    uint32_t in_word = q - mini_rank_;
    if (in_word >= mini_len_) [[unlikely]] {
      enter_mini_block_of(q);
      in_word = q - mini_rank_;
    }
    return 64 * mini_block_ + select_in_word(mini_bitmap_, in_word);
  }
  // Makes the mini-block holding in-block rank q the current one.
  void enter_mini_block_of(uint32_t q);

  const OptionalIndex* index_;            // borrowed
  uint32_t current_block_ = 0;            // block id of the current block
  uint32_t block_base_ = 0;               // current block id * 65,536
  uint32_t block_first_rank_ = 0;         // documents before the current block
  uint32_t block_len_ = 0;                // documents in the current block; 0 at the
                                          // start, so the first select locates its block
  const uint8_t* block_bytes_ = nullptr;  // positions or mini-blocks of the current block
  bool dense_ = false;                    // the current block is dense
  uint32_t mini_block_ = 0;               // dense: mini-block where the last search ended
  uint32_t mini_rank_ = 0;                // dense: set bits before the current mini-block
  uint32_t mini_len_ = 0;                 // dense: set bits in it; 0 when a block is entered
  uint64_t mini_bitmap_ = 0;              // dense: its bitmap
};

// The documents of the set in ascending order, one block at a time.
class OptionalIndexRowIter final : public ValueIter<uint32_t> {
 public:
  explicit OptionalIndexRowIter(const OptionalIndex& index) : index_(&index) {}

  std::optional<uint32_t> next() override;

 private:
  const OptionalIndex* index_;  // borrowed
  uint32_t block_ = 0;          // block being walked
  uint32_t in_block_ = 0;       // sparse: next position index; dense: next mini-block
  uint64_t bits_ = 0;           // dense: bits of the mini-block before in_block_ not yet given
};

inline OptionalIndexSelectCursor OptionalIndex::select_cursor() const {
  return OptionalIndexSelectCursor(*this);
}

inline OptionalIndexRowIter OptionalIndex::iter_rows() const { return OptionalIndexRowIter(*this); }

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_OPTIONAL_INDEX_H_
