// PositionSerializer: writes the positions of one field's terms into the
// field's section of the segment's ".pos" file.
//
// Only fields that record positions write any; the section of every other
// indexed field exists and is empty. A term's position stream is each of
// its documents' position deltas in document order (the first delta of a
// document is its first position, then the differences of consecutive
// positions), cut into blocks of 128 values across document boundaries:
//
//   block count   VInt k, the number of full 128-value blocks
//   bit widths    k bytes, each full block's width, in order
//   full blocks   k packed blocks, plain (packed_block.h), block i being
//                 16 * width i bytes
//   tail          the remaining values (fewer than 128), one VInt each
//
// The term's positions range covers exactly these bytes; a term always
// writes at least its block count (0 is the single byte 0x80).
#ifndef SKELVAN_POSTINGS_POSITION_SERIALIZER_H_
#define SKELVAN_POSTINGS_POSITION_SERIALIZER_H_

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "skelvan/common/counting_writer.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"
#include "skelvan/postings/block_encoder.h"
#include "skelvan/postings/held_bytes.h"
#include "skelvan/postings/packed_block.h"

namespace skelvan::postings {

class PositionSerializer {
 public:
  // Closed terms are held until they make this many bytes (the file
  // writer's buffer).
  static constexpr size_t kWriteBytes = 8192;

  // A serializer writing through `output` (borrowed: it must outlive the
  // serializer), from the section's first byte.
  explicit PositionSerializer(common::Write* output);

  // Appends one document's position deltas to the current term's stream.
  // Inline for the common case, one position that leaves the block short
  // of full: it runs once per document of every term with positions.
  void write_positions_delta(std::span<const uint32_t> deltas) {
    if (deltas.size() == 1 && block_len_ + 1 < kBlockLen) [[likely]] {
      block_[block_len_++] = deltas[0];
      return;
    }
    append_positions_delta(deltas);
  }

  // Appends one document's position deltas as `hand(push)` hands them to
  // push(uint32_t), one at a time and in order, each stored straight into
  // the block: what write_positions_delta of them gathered into an array
  // would write, without the array. Returns how many were pushed. A
  // frequent term's documents are read from its byte list this way, most
  // of a segment's positions.
  template <class F>
  size_t write_positions_delta_from(F&& hand) {
    size_t pushed = 0;  // in the blocks flushed while handing
    size_t len = block_len_;
    const size_t start = len;
    hand([&](uint32_t delta) {
      block_[len++] = delta;
      if (len == kBlockLen) [[unlikely]] {
        pushed += len;
        block_len_ = len;
        flush_block();
        len = 0;
      }
    });
    block_len_ = len;
    return pushed + len - start;
  }

  // Appends to the current term's stream values already encoded as its
  // tail's VInts, as write_positions_delta would have. REQUIRES: no value
  // written for the term (checked), fewer than 128 values in `tail`.
  void write_encoded_tail(std::span<const uint8_t> tail);

  // write_encoded_tail in two steps, with the tail encoded in place between
  // them: room for `max_bytes` after the term's kept byte, then the bytes
  // up to `end` in that room as its tail. REQUIRES: no value written for
  // the term (checked); nothing else done with the serializer between the
  // two; `end` within the room (checked); fewer than 128 values.
  uint8_t* begin_encoded_tail(size_t max_bytes) {
    const size_t at = packed_.size();
    if (block_len_ != 0 || !bit_widths_.empty() || at != term_start_ + 1) [[unlikely]] {
      encoded_tail_after_values();
    }
    packed_.resize(at + max_bytes);
    return packed_.data() + at;
  }
  void end_encoded_tail(const uint8_t* end) {
    const uint8_t* const data = packed_.data();
    if (end < data + term_start_ + 1 || end > data + packed_.size()) [[unlikely]] {
      encoded_tail_after_values();
    }
    packed_.resize(static_cast<size_t>(end - data));
  }

  // Ends the current term's stream: block count, widths, blocks, tail. The
  // closed terms are written when they hold kWriteBytes or more (few terms
  // have positions enough to need a write of their own). Write errors are
  // returned; the next term starts afresh either way.
  IoResult<void> close_term();

  // Writes the closed terms still held and pushes everything to the file
  // beneath. The field's last call.
  IoResult<void> flush();

  // Bytes of the section so far, held ones included: where the next term
  // starts. REQUIRES: no position written since the last close_term.
  uint64_t written_bytes() const { return output_.written_bytes() + term_start_; }

 private:
  // The checks of an encoded tail that failed.
  [[noreturn, gnu::cold]] static void encoded_tail_after_values();
  // write_positions_delta for any number of deltas.
  void append_positions_delta(std::span<const uint32_t> deltas);
  // Packs the 128 gathered values, or writes fewer as VInts.
  void flush_block();
  // Writes the closed terms held (the bytes before term_start_) and keeps
  // the current term's stream.
  IoResult<void> write_closed_terms();

  common::CountingWriter<common::Write*> output_;  // the field's section
  BlockEncoder encoder_;
  std::array<uint32_t, kBlockLen> block_;  // deltas not yet encoded
  size_t block_len_ = 0;                   // how many
  std::vector<uint8_t> bit_widths_;        // the current term's full-block widths
  // Closed terms not yet written, then the current term's stream: one byte
  // kept for its block count (the count 0 of a term without full blocks,
  // replaced by the count and widths of one with), its packed blocks and its
  // tail.
  HeldBytes packed_;
  size_t term_start_ = 0;  // where the current term begins in packed_
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_POSITION_SERIALIZER_H_
