/*
 * Builds all layers at once: an inserted checkpoint goes into layer 0, and a block that fills is
 * serialized and its covering checkpoint pushed one layer up. Closing flushes the partial blocks
 * from the bottom up, then writes the layers top first.
 */
#include "skelvan/store/skip_index_builder.h"

#include <utility>

#include "skelvan/common/binary_serializable.h"

namespace skelvan::store {

Checkpoint SkipIndexBuilder::LayerBuilder::flush_block() {
  // Taken before serializing, so that the covering byte range is relative to this layer's own
  // buffer.
  const uint64_t start = buffer.size();
  block.serialize(buffer);
  const Checkpoint above = block.covering(start, buffer.size());
  block.clear();
  return above;
}

void SkipIndexBuilder::insert(const Checkpoint& checkpoint) {
  Checkpoint carried = checkpoint;
  for (size_t layer = 0;; ++layer) {
    // Grow before taking the reference below, which a reallocation would invalidate.
    if (layer == layers_.size()) layers_.emplace_back();
    LayerBuilder& builder = layers_[layer];
    builder.block.push(carried);
    if (builder.block.size() < CheckpointBlock::kCheckpointsPerBlock) return;
    carried = builder.flush_block();
  }
}

IoResult<void> SkipIndexBuilder::serialize_into(common::Write& writer) && {
  // Close every layer's partial block, carrying its covering checkpoint
  // upwards; what the top layer would carry is not needed, since the top
  // layer is then one CheckpointBlock.
  std::optional<Checkpoint> carried;
  for (LayerBuilder& builder : layers_) {
    // insert leaves at most 7 checkpoints in a block, so the carried one fits.
    if (carried) builder.block.push(*carried);
    carried.reset();
    if (!builder.block.empty()) carried = builder.flush_block();
  }
  std::vector<common::VInt> end_offsets;
  end_offsets.reserve(layers_.size());
  uint64_t end = 0;
  for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
    end += layer->buffer.size();
    end_offsets.push_back(common::VInt{end});
  }
  if (auto done = common::serialize(end_offsets, writer); !done) return done;
  for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
    if (auto done = writer.write_all(layer->buffer); !done) return done;
  }
  return {};
}

}  // namespace skelvan::store
