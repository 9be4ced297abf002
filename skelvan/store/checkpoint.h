// Checkpoint: where one block of the document store lies, and the
// CheckpointBlock, a run of consecutive checkpoints in its compact form.
//
// CheckpointBlock byte form (all VInts, common/vint.h):
//   n                      the number of checkpoints
//   first doc start        present only when n > 0
//   first byte start       present only when n > 0
//   n times: doc count (doc end - doc start), byte count (byte end - byte start)
// Only the first checkpoint's starts are written: each later checkpoint starts
// where its predecessor ends. Counts and the doc start are 32-bit values (a
// block is shorter than 4 GiB); the byte start is 64-bit.
//
//   one checkpoint docs [0, 3) bytes [0, 25):      81 80 80 83 99
//   two: docs [10, 12) bytes [100, 130), then [12, 15) [130, 135):
//        82 8a e4 82 9e 83 85
#ifndef SKELVAN_STORE_CHECKPOINT_H_
#define SKELVAN_STORE_CHECKPOINT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "skelvan/common/io_error.h"

namespace skelvan::store {

// A block's documents [doc_start, doc_end) and bytes [byte_start, byte_end).
// In layer 0 of a skip index the bytes are a range of the ".store" file; in
// higher layers a range inside the bytes of the layer below.
struct Checkpoint {
  uint32_t doc_start = 0;
  uint32_t doc_end = 0;
  uint64_t byte_start = 0;
  uint64_t byte_end = 0;

  // Whether this checkpoint starts where `previous` ends, in documents and
  // in bytes.
  bool follows(const Checkpoint& previous) const {
    return doc_start == previous.doc_end && byte_start == previous.byte_end;
  }

  // "(doc=[0..3), bytes=[0..25))".
  std::string debug_string() const;

  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

// Consecutive checkpoints, each following the one before.
class CheckpointBlock {
 public:
  // The most checkpoints a skip-index layer puts in one block.
  static constexpr size_t kCheckpointsPerBlock = 8;

  CheckpointBlock() { checkpoints_.reserve(2 * kCheckpointsPerBlock); }

  // Appends `checkpoint`. REQUIRES: it follows the last one (if any); a
  // checkpoint out of order stops the program.
  void push(const Checkpoint& checkpoint);
  void clear() { checkpoints_.clear(); }

  size_t size() const { return checkpoints_.size(); }
  bool empty() const { return checkpoints_.empty(); }
  std::span<const Checkpoint> checkpoints() const { return checkpoints_; }

  // The checkpoint covering all of this block's checkpoints, with the byte
  // range given. REQUIRES: !empty().
  Checkpoint covering(uint64_t byte_start, uint64_t byte_end) const;

  // Appends the byte form to `out`.
  void serialize(std::vector<uint8_t>& out) const;

  // Replaces the checkpoints with those read from the front of `cursor` and
  // advances it. An empty cursor is an unexpected-end error without text; a
  // VInt that ends early or runs too long, or ranges whose ends overflow, are
  // invalid-data errors. On error the block's content is unspecified.
  IoResult<void> deserialize(std::span<const uint8_t>& cursor);

 private:
  std::vector<Checkpoint> checkpoints_;  // in order, each following the previous
};

}  // namespace skelvan::store

#endif  // SKELVAN_STORE_CHECKPOINT_H_
