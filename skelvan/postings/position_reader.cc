/*
 * Serves runs of values from one term's encoded position stream, which opening only splits into
 * width bytes and block bytes. A read first tries to unpack a few values straight from a packed
 * block, and otherwise decodes block after block and copies from the decoded values. Both ways
 * find a block's start by summing the widths before it, and share one cursor that remembers the
 * last sum. That cursor, the decoded block and the pick count change with reads, so one reader's
 * reads must not overlap.
 */
#include "skelvan/postings/position_reader.h"

#include <fmt/format.h>

#include <algorithm>

#include "skelvan/common/vint.h"
#include "skelvan/postings/corruption.h"

namespace skelvan::postings {

SkelvanResult<PositionReader> PositionReader::open(ownedbytes::OwnedBytes bytes) {
  auto opening = check_open(std::move(bytes));
  if (!opening) return std::unexpected(std::move(opening.error()));
  return SkelvanResult<PositionReader>(std::in_place, std::move(*opening));
}

SkelvanResult<PositionReader::Opening> PositionReader::check_open(ownedbytes::OwnedBytes bytes) {
  std::span<const uint8_t> cursor = bytes.as_slice();
  auto num_blocks = common::VInt::deserialize_u64(cursor);
  if (!num_blocks) return std::unexpected(SkelvanError::io_error(num_blocks.error()));
  // Checked before the split below, since first() and subspan() require a count within the span.
  if (*num_blocks > cursor.size()) {
    return std::unexpected(postings_corruption(fmt::format(
        "{} position blocks with {} bytes left for their widths", *num_blocks, cursor.size())));
  }
  const std::span<const uint8_t> widths = cursor.first(*num_blocks);
  const std::span<const uint8_t> blocks = cursor.subspan(*num_blocks);
  return Opening{std::move(bytes), widths, blocks};
}

std::optional<uint64_t> PositionReader::count_zeros() const {
  // Full blocks of width 0 take no bytes, so the bytes after the widths are
  // the tail, one byte per VInt of 0.
  constexpr uint8_t kZeroVInt = 0x80;
  // A tail has at most 127 values, so 128 or more bytes here cannot be one zero byte pattern per
  // value.
  if (blocks_.size() >= kBlockLen) return std::nullopt;
  const auto is = [](uint8_t want) { return [want](uint8_t byte) { return byte == want; }; };
  if (!std::ranges::all_of(widths_, is(0)) || !std::ranges::all_of(blocks_, is(kZeroVInt))) {
    return std::nullopt;
  }
  // Two widths of 0 and three tail bytes of 0x80 give 128 * 2 + 3 = 259; a stream without values
  // gives 0.
  return kBlockLen * widths_.size() + blocks_.size();
}

SkelvanResult<std::span<const uint8_t>> PositionReader::block_bytes(uint64_t block) {
  // The block equal to the number of widths is allowed: it is the tail.
  if (block > widths_.size()) {
    return std::unexpected(postings_corruption(
        fmt::format("position block {} of a stream of {} full blocks", block, widths_.size())));
  }
  if (block < cursor_block_) {
    cursor_block_ = 0;
    cursor_byte_ = 0;
  }
  // With widths 3 and 5, block 2 starts at byte 48 + 80 = 128.
  for (; cursor_block_ < block; ++cursor_block_) {
    cursor_byte_ += packed_block_num_bytes(widths_[cursor_block_]);
  }
  if (cursor_byte_ > blocks_.size()) {
    return std::unexpected(postings_corruption(
        fmt::format("position block {} at byte {} of {}", block, cursor_byte_, blocks_.size())));
  }
  return blocks_.subspan(cursor_byte_);
}

SkelvanResult<void> PositionReader::load(uint64_t block) {
  // Cleared before decoding overwrites the values, so a failed load leaves no block that a later
  // read or decoded_run could take for a good one.
  loaded_block_ = kNoBlock;
  auto found = block_bytes(block);
  if (!found) return std::unexpected(std::move(found.error()));
  std::span<const uint8_t> bytes = *found;
  if (block < widths_.size()) {
    auto taken = decoder_.decode_plain(bytes, widths_[block]);
    if (!taken) return std::unexpected(std::move(taken.error()));
    values_len_ = kBlockLen;
  } else {
    values_len_ = 0;
    while (!bytes.empty()) {
      if (values_len_ == kBlockLen - 1) {
        return std::unexpected(postings_corruption("a position tail of 128 values or more"));
      }
      auto value = common::VInt::deserialize_u64(bytes);
      if (!value) return std::unexpected(SkelvanError::io_error(value.error()));
      if (*value > UINT32_MAX) {
        return std::unexpected(
            postings_corruption(fmt::format("position delta {} does not fit 32 bits", *value)));
      }
      values_[values_len_++] = static_cast<uint32_t>(*value);
    }
  }
  loaded_block_ = block;
  return {};
}

bool PositionReader::pick(uint64_t block, size_t from, std::span<uint32_t> out) {
  // The byte cursor moved as block_bytes moves it, without building its
  // result: a phrase picks a value or two for each member and document.
  if (block < cursor_block_) {
    cursor_block_ = 0;
    cursor_byte_ = 0;
  }
  for (; cursor_block_ < block; ++cursor_block_) {
    cursor_byte_ += packed_block_num_bytes(widths_[cursor_block_]);
  }
  const uint32_t num_bits = widths_[block];
  // The cursor is compared first so that the subtraction cannot wrap.
  if (num_bits > kMaxBlockNumBits || cursor_byte_ > blocks_.size() ||
      blocks_.size() - cursor_byte_ < packed_block_num_bytes(num_bits)) {
    return false;
  }
  const uint8_t* bytes = blocks_.data() + cursor_byte_;
  for (size_t i = 0; i < out.size(); ++i) out[i] = unpack_one(bytes, num_bits, from + i);
  // Only consecutive picks count: one from another block starts again at 1.
  picks_in_block_ = block == picked_block_ ? picks_in_block_ + 1 : 1;
  picked_block_ = block;
  return true;
}

SkelvanResult<void> PositionReader::read(uint64_t offset, std::span<uint32_t> out) {
  // A few values inside one full block not decoded are picked at once: they
  // end before the full blocks do, so the stream's bound below holds them.
  if (const uint64_t block = offset / kBlockLen;
      block != loaded_block_ && picks(block, offset % kBlockLen, out.size()) &&
      pick(block, offset % kBlockLen, out)) {
    return {};
  }
  // Written as a subtraction because offset + out.size() could overflow. With two full blocks the
  // bound is 383, so 10 values may start at 373 but not at 374.
  if (out.size() > len_bound() || offset > len_bound() - out.size()) {
    return std::unexpected(postings_corruption(fmt::format(
        "{} positions from {} of a stream of at most {}", out.size(), offset, len_bound())));
  }
  while (!out.empty()) {
    const uint64_t block = offset / kBlockLen;
    const size_t from = offset % kBlockLen;
    if (block != loaded_block_) {
      // The end of a longer run can be picked too: 10 values from 125 take 3 from block 0, and the
      // other 7 may be picked from block 1.
      if (picks(block, from, out.size()) && pick(block, from, out)) return {};
      if (auto loaded = load(block); !loaded) return loaded;
    }
    // The bound above allows for a full-length tail, so a shorter one is caught here, after
    // earlier values may already have been copied to the output.
    if (from >= values_len_) {
      return std::unexpected(postings_corruption(
          fmt::format("position {} past the end of the term's stream", offset)));
    }
    const size_t n = std::min(out.size(), values_len_ - from);
    std::copy_n(loaded_values() + from, n, out.begin());
    out = out.subspan(n);
    offset += n;
  }
  return {};
}

}  // namespace skelvan::postings
