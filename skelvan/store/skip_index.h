// SkipIndex: finds the block of the document store that holds a document,
// reading the skip index (byte form in skip_index_builder.h) in place.
//
// A lookup walks the layers from the top, decoding one small CheckpointBlock
// or a few per layer. The index is immutable and may be shared by threads.
#ifndef SKELVAN_STORE_SKIP_INDEX_H_
#define SKELVAN_STORE_SKIP_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/ownedbytes/owned_bytes.h"
#include "skelvan/store/checkpoint.h"

namespace skelvan::store {

using ownedbytes::OwnedBytes;

// Walks the checkpoints of one layer in order, decoding one CheckpointBlock
// at a time. The walk ends when the layer's bytes are used up, or early at a
// CheckpointBlock that does not decode.
class LayerCursor {
 public:
  explicit LayerCursor(OwnedBytes layer) : remaining_(std::move(layer)) {}

  // The next checkpoint, or nothing once the walk has ended.
  std::optional<Checkpoint> next();

 private:
  OwnedBytes remaining_;   // bytes after the current CheckpointBlock
  CheckpointBlock block_;  // the CheckpointBlock being handed out
  size_t position_ = 0;    // next checkpoint of block_ to hand out
};

class SkipIndex {
 public:
  // An index without layers (the index of a store without documents).
  SkipIndex() = default;

  // Opens the skip index in `bytes` without copying them. A layer table that
  // does not decode, or end offsets that decrease or run past the bytes, are
  // an invalid-data error.
  static IoResult<SkipIndex> open(OwnedBytes bytes);

  // The layer-0 checkpoint whose documents include `doc`, or nothing when
  // `doc` is at or past the last document or the walk meets damaged bytes.
  // Without layers: docs [0, 1) with the empty byte range [0, 0). Allocates
  // nothing after a thread's first lookup.
  std::optional<Checkpoint> seek(uint32_t doc) const;

  // The layer-0 checkpoints (one per store block), in order.
  LayerCursor checkpoints() const;

  size_t num_layers() const { return layers_.size(); }

 private:
  explicit SkipIndex(std::vector<OwnedBytes> layers) : layers_(std::move(layers)) {}

  std::vector<OwnedBytes> layers_;  // top layer first, layer 0 last
};

}  // namespace skelvan::store

#endif  // SKELVAN_STORE_SKIP_INDEX_H_
