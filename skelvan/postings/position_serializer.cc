#include "skelvan/postings/position_serializer.h"

#include <cstring>

#include "skelvan/common/vint.h"
#include "skelvan/ownedbytes/check.h"
#include "skelvan/postings/vint_tail.h"

namespace skelvan::postings {

using common::VInt;

namespace {

// Room reserved up front for a term's packed positions; most terms need far
// less, and the buffer is reused by every term of the field.
constexpr size_t kReservedPackedBytes = 128'000;

// The most deltas append_positions_delta stores without its block loop.
constexpr size_t kShortRun = 8;

// VInt(0): the block count of a term without a full block.
constexpr uint8_t kNoFullBlocks = 0x80;

}  // namespace

PositionSerializer::PositionSerializer(common::Write* output) : output_(output) {
  packed_.reserve(kReservedPackedBytes);
  packed_.push_back(kNoFullBlocks);
}

void PositionSerializer::append_positions_delta(std::span<const uint32_t> deltas) {
  // A document holding a term a few times, short of the block's end: its
  // deltas are stored four at a time, without the block loop or a call to
  // memmove, which cost more than these few stores.
  if (deltas.size() <= kShortRun && block_len_ + kShortRun < kBlockLen) {
    uint32_t* to = block_.data() + block_len_;
    size_t i = 0;
    for (; i + 4 <= deltas.size(); i += 4) std::memcpy(to + i, deltas.data() + i, 16);
    for (; i < deltas.size(); ++i) to[i] = deltas[i];
    block_len_ += deltas.size();
    return;
  }
  while (!deltas.empty()) {
    const size_t n = std::min(deltas.size(), kBlockLen - block_len_);
    // Most documents hold a term once: its one delta is stored without a
    // call to memmove.
    if (n == 1) {
      block_[block_len_] = deltas[0];
    } else {
      std::copy_n(deltas.begin(), n, block_.begin() + block_len_);
    }
    block_len_ += n;
    deltas = deltas.subspan(n);
    if (block_len_ == kBlockLen) flush_block();
  }
}

void PositionSerializer::write_encoded_tail(std::span<const uint8_t> tail) {
  SKELVAN_CHECK(block_len_ == 0 && bit_widths_.empty() && packed_.size() == term_start_ + 1,
                "positions: an encoded tail after the term's values");
  append_bytes(packed_, tail);
}

void PositionSerializer::encoded_tail_after_values() {
  check_failed(__FILE__, __LINE__,
               "positions: an encoded tail after the term's values (or outside its room)");
}

void PositionSerializer::flush_block() {
  if (block_len_ == kBlockLen) {
    const PackedBlock block = encoder_.encode_plain(block_);
    bit_widths_.push_back(block.num_bits);
    append_bytes(packed_, block.bytes);
  } else {
    VIntTail tail(packed_, block_len_);
    for (size_t i = 0; i < block_len_; ++i) tail.push(block_[i]);
    tail.done();
  }
  block_len_ = 0;
}

IoResult<void> PositionSerializer::close_term() {
  // Most terms end with no value gathered: a tail written whole, or values
  // that ended a block.
  if (block_len_ != 0) flush_block();
  if (!bit_widths_.empty()) {
    // The kept byte becomes the block count, followed by the widths.
    uint8_t count[VInt::kMaxBytes];
    const size_t n = VInt::serialize_into(bit_widths_.size(), count);
    packed_[term_start_] = count[0];
    insert_bytes(packed_, term_start_ + 1, bit_widths_);
    insert_bytes(packed_, term_start_ + 1, std::span<const uint8_t>(count + 1, n - 1));
    bit_widths_.clear();
  }
  // The next term's stream starts here, with its kept byte.
  term_start_ = packed_.size();
  packed_.push_back(kNoFullBlocks);
  if (term_start_ < kWriteBytes) return {};
  return write_closed_terms();
}

IoResult<void> PositionSerializer::flush() {
  if (auto written = write_closed_terms(); !written) return written;
  return output_.flush();
}

IoResult<void> PositionSerializer::write_closed_terms() {
  IoResult<void> written = output_.write_all(std::span<const uint8_t>(packed_).first(term_start_));
  // Whatever the outcome, the closed terms are done with.
  packed_.erase(packed_.begin(), packed_.begin() + static_cast<std::ptrdiff_t>(term_start_));
  term_start_ = 0;
  return written;
}

}  // namespace skelvan::postings
