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
#include "skelvan/postings/packed_block.h"

namespace skelvan::postings {

class PositionSerializer {
 public:
  // A serializer writing through `output` (borrowed: it must outlive the
  // serializer), from the section's first byte.
  explicit PositionSerializer(common::Write* output);

  // Appends one document's position deltas to the current term's stream.
  void write_positions_delta(std::span<const uint32_t> deltas);

  // Writes the current term's stream: block count, widths, blocks, tail.
  // Write errors are returned; the next term starts afresh either way.
  IoResult<void> close_term();

  // Pushes what was written to the file beneath.
  IoResult<void> flush() { return output_.flush(); }

  // Bytes written to the section so far: where the next term starts.
  uint64_t written_bytes() const { return output_.written_bytes(); }

 private:
  // Packs the 128 gathered values, or writes fewer as VInts.
  void flush_block();

  common::CountingWriter<common::Write*> output_;  // the field's section
  BlockEncoder encoder_;
  std::array<uint32_t, kBlockLen> block_;  // deltas not yet encoded
  size_t block_len_ = 0;                   // how many
  std::vector<uint8_t> bit_widths_;        // the current term's full-block widths
  // One byte kept for the block count of a term without full blocks, then
  // the current term's packed blocks and its tail.
  std::vector<uint8_t> packed_;
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_POSITION_SERIALIZER_H_
