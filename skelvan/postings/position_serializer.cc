#include "skelvan/postings/position_serializer.h"

#include "skelvan/common/vint.h"

namespace skelvan::postings {

using common::VInt;

namespace {

// Room reserved up front for a term's packed positions; most terms need far
// less, and the buffer is reused by every term of the field.
constexpr size_t kReservedPackedBytes = 128'000;

}  // namespace

PositionSerializer::PositionSerializer(common::Write* output) : output_(output) {
  packed_.reserve(kReservedPackedBytes);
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
    for (size_t i = 0; i < block_len_; ++i) VInt::serialize_into_vec(block_[i], packed_);
  }
  block_len_ = 0;
}

IoResult<void> PositionSerializer::close_term() {
  flush_block();
  IoResult<void> written = VInt::serialize(bit_widths_.size(), output_);
  if (written) written = output_.write_all(bit_widths_);
  if (written) written = output_.write_all(packed_);
  bit_widths_.clear();
  packed_.clear();
  return written;
}

}  // namespace skelvan::postings
