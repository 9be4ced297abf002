// PositionReader: reads any run of one term's position stream (layout in
// position_serializer.h): the position deltas of all its documents, in
// document order, cut into packed blocks of 128 and a VInt tail.
//
// Blocks are decoded one at a time and only when read; forward reads reuse
// the decoded block and step over the blocks between, backward reads start
// again from the stream's front. A read of a few values from a full block
// not decoded picks them from its bytes instead: a phrase walking a long
// list reads one document's positions in a fresh block nearly every time.
// A block picked from twice is decoded at the third read: a phrase whose
// documents lie close together in a term's list reads many of them from
// one block, and one decode costs about what two picks do.
//
// Damage is an error, never a read outside the bytes: a width above 32, a
// block or tail cut short, a tail of 128 values or more, and a read past
// the stream's last value (a frequency or block sum that lies) are data
// corruption. A read larger than the stream could hold is refused before
// anything is decoded.
//
// A stream of zeros only (every full block of width 0, every tail VInt the
// byte 0x80) is recognised when the reader opens: a term whose tokens all
// stand at the first position of their field, as a field of n-grams indexes
// them. Its documents' positions are known without reading anything.
#ifndef SKELVAN_POSTINGS_POSITION_READER_H_
#define SKELVAN_POSTINGS_POSITION_READER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "skelvan/error/skelvan_error.h"
#include "skelvan/ownedbytes/owned_bytes.h"
#include "skelvan/postings/block_decoder.h"
#include "skelvan/postings/packed_block.h"

namespace skelvan::postings {

class PositionReader {
 public:
  // A reader of a term's positions range. Errors: the block count cut
  // short, "Reach end of buffer while reading VInt" (an I/O error); more
  // blocks than bytes for their widths (data corruption).
  static SkelvanResult<PositionReader> open(ownedbytes::OwnedBytes bytes);

  // What open checks before it builds a reader, which then cannot fail: a
  // reader holds a kilobyte of decoded values, an opening a few words, so
  // that the reader can be built where it is kept.
  struct Opening {
    ownedbytes::OwnedBytes bytes;     // the term's position stream
    std::span<const uint8_t> widths;  // the width of each full block
    std::span<const uint8_t> blocks;  // the full blocks, then the tail
  };
  // open's checks alone, with the same errors.
  static SkelvanResult<Opening> check_open(ownedbytes::OwnedBytes bytes);
  // The reader open gives for the bytes `opening` was checked from.
  explicit PositionReader(Opening&& opening)
      : PositionReader(std::move(opening.bytes), opening.widths, opening.blocks) {}

  // Copies the stream's values from index `offset` on into `out`, all of
  // it. Errors: damage (above), after which the reader may be used again.
  SkelvanResult<void> read(uint64_t offset, std::span<uint32_t> out);

  // The `count` values from index `offset` on, when the block decoded last
  // holds them all: a view of them there, valid until the next read; none
  // otherwise (read them then). A phrase reads most documents' positions
  // from a block already decoded, where a copy through read costs more
  // than the match that uses them.
  std::optional<std::span<const uint32_t>> decoded_run(uint64_t offset, uint64_t count) const {
    if (offset / kBlockLen != loaded_block_) return std::nullopt;
    const size_t from = offset % kBlockLen;
    if (from > values_len_ || count > values_len_ - from) return std::nullopt;
    return std::span<const uint32_t>(loaded_values() + from, count);
  }

  // No stream value has an index at or past this: the full blocks and the
  // longest possible tail.
  uint64_t len_bound() const { return kBlockLen * (widths_.size() + 1) - 1; }

  // The number of values when every value of the stream is 0 (see above);
  // none when some value may not be.
  std::optional<uint64_t> zeros_len() const { return zeros_len_; }

 private:
  PositionReader(ownedbytes::OwnedBytes bytes, std::span<const uint8_t> widths,
                 std::span<const uint8_t> blocks)
      : bytes_(std::move(bytes)), widths_(widths), blocks_(blocks), zeros_len_(count_zeros()) {}

  // The stream's length when it is all zeros (see zeros_len()).
  std::optional<uint64_t> count_zeros() const;

  // Decodes block `block` (a full block, or the tail after the last one).
  SkelvanResult<void> load(uint64_t block);
  // Moves the byte cursor to block `block` and returns the bytes from its
  // start on. Errors: a block past the tail, or starting past the bytes.
  SkelvanResult<std::span<const uint8_t>> block_bytes(uint64_t block);
  // Copies `out.size()` values of full block `block` from index `from` on
  // straight from its bytes, leaving the decoded block as it is; false
  // (nothing read) when the bytes cannot hold the block, for load to
  // report. REQUIRES: block < widths_.size(), from + out.size() <= 128.
  bool pick(uint64_t block, size_t from, std::span<uint32_t> out);
  // The loaded block's values: the decoder's output, or the tail's.
  const uint32_t* loaded_values() const {
    return loaded_block_ < widths_.size() ? decoder_.full_output().data() : values_.data();
  }

  // Whether a read of `count` values from index `from` of full block
  // `block`, not decoded, is picked rather than decoded (see above).
  bool picks(uint64_t block, size_t from, size_t count) const {
    return block < widths_.size() && count <= kMostPicked && from + count <= kBlockLen &&
           (block != picked_block_ || picks_in_block_ < kPicksBeforeDecode);
  }

  // Reads of at most this many values from a block not decoded are picked.
  static constexpr size_t kMostPicked = 8;
  // Reads picked from one block before the next read decodes it.
  static constexpr uint32_t kPicksBeforeDecode = 2;

  static constexpr uint64_t kNoBlock = UINT64_MAX;

  ownedbytes::OwnedBytes bytes_;              // keeps widths_ and blocks_ alive
  std::span<const uint8_t> widths_;           // the width of each full block
  std::span<const uint8_t> blocks_;           // the full blocks, then the tail
  uint64_t cursor_block_ = 0;                 // the block starting at cursor_byte_
  size_t cursor_byte_ = 0;                    // where cursor_block_ starts in blocks_
  uint64_t loaded_block_ = kNoBlock;          // the block decoded, or none
  uint64_t picked_block_ = kNoBlock;          // the block picked from last, or none
  uint32_t picks_in_block_ = 0;               // reads picked from it in a row
  BlockDecoder decoder_;                      // unpacks full blocks, and holds their values
  std::array<uint32_t, kBlockLen> values_{};  // the tail's values, when it is loaded
  size_t values_len_ = 0;                     // 128, or the tail's count
  std::optional<uint64_t> zeros_len_;         // the length of a stream of zeros only
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_POSITION_READER_H_
