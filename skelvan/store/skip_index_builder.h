// SkipIndexBuilder: builds the skip index of a ".store" file from one
// checkpoint per block, given in document order.
//
// Byte form of a skip index:
//   VInt L                 the number of layers
//   L x VInt               each layer's cumulative end offset, counted from
//                          the first byte after this table, top layer first
//   layer bytes            top layer first, layer 0 last
// A layer is a run of CheckpointBlocks (checkpoint.h) of at most 8
// checkpoints. Layer 0 has one checkpoint per store block; layer k+1 one per
// CheckpointBlock of layer k, covering its documents, its byte range being
// where that CheckpointBlock lies in layer k. The top layer is always a
// single CheckpointBlock. A store without blocks has no layers: 80.
//
// Example, 3 blocks of docs [0,2) [2,5) [5,6) at bytes [0,40) [40,90)
// [90,100): one layer of 9 bytes:
//   81 89  83 80 80 82 a8 83 b2 81 8a
#ifndef SKELVAN_STORE_SKIP_INDEX_BUILDER_H_
#define SKELVAN_STORE_SKIP_INDEX_BUILDER_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"
#include "skelvan/store/checkpoint.h"

namespace skelvan::store {

class SkipIndexBuilder {
 public:
  SkipIndexBuilder() = default;

  // Records the next block's checkpoint. REQUIRES: it follows the previous
  // one; a checkpoint out of order stops the program.
  void insert(const Checkpoint& checkpoint);

  // Writes the skip index's byte form to `writer`; the builder is used up.
  IoResult<void> serialize_into(common::Write& writer) &&;

 private:
  // One layer being built: its serialized CheckpointBlocks so far and the
  // block being filled.
  struct LayerBuilder {
    std::vector<uint8_t> buffer;  // serialized CheckpointBlocks
    CheckpointBlock block;        // checkpoints not serialized yet

    // Serializes `block` onto `buffer` and returns the checkpoint of the
    // next layer up that covers it. REQUIRES: !block.empty().
    Checkpoint flush_block();
  };

  std::vector<LayerBuilder> layers_;  // index 0 is layer 0
};

}  // namespace skelvan::store

#endif  // SKELVAN_STORE_SKIP_INDEX_BUILDER_H_
