#include "skelvan/postings/position_serializer.h"

#include "skelvan/common/vint.h"
#include "skelvan/postings/vint_tail.h"

namespace skelvan::postings {

using common::VInt;

namespace {

// Room reserved up front for a term's packed positions; most terms need far
// less, and the buffer is reused by every term of the field.
constexpr size_t kReservedPackedBytes = 128'000;

// VInt(0): the block count of a term without a full block.
constexpr uint8_t kNoFullBlocks = 0x80;

}  // namespace

PositionSerializer::PositionSerializer(common::Write* output) : output_(output) {
  packed_.reserve(kReservedPackedBytes);
  packed_.push_back(kNoFullBlocks);
}

void PositionSerializer::write_positions_delta(std::span<const uint32_t> deltas) {
  while (!deltas.empty()) {
    const size_t n = std::min(deltas.size(), kBlockLen - block_len_);
    std::copy_n(deltas.begin(), n, block_.begin() + block_len_);
    block_len_ += n;
    deltas = deltas.subspan(n);
    if (block_len_ == kBlockLen) flush_block();
  }
}

void PositionSerializer::flush_block() {
  if (block_len_ == kBlockLen) {
    const PackedBlock block = encoder_.encode_plain(block_);
    bit_widths_.push_back(block.num_bits);
    packed_.insert(packed_.end(), block.bytes.begin(), block.bytes.end());
  } else {
    VIntTail tail;
    for (size_t i = 0; i < block_len_; ++i) tail.push(block_[i]);
    tail.flush_to(packed_);
  }
  block_len_ = 0;
}

IoResult<void> PositionSerializer::close_term() {
  flush_block();
  IoResult<void> written;
  if (bit_widths_.empty()) {
    // The usual term, a tail alone: its block count is the byte kept in
    // front of the tail, and the term is one write.
    written = output_.write_all(packed_);
  } else {
    written = VInt::serialize(bit_widths_.size(), output_);
    if (written) written = output_.write_all(bit_widths_);
    if (written) written = output_.write_all(std::span<const uint8_t>(packed_).subspan(1));
  }
  bit_widths_.clear();
  packed_.resize(1);
  return written;
}

}  // namespace skelvan::postings
