#include "skelvan/store/skip_index.h"

#include <fmt/format.h>

#include <span>
#include <utility>

#include "skelvan/common/binary_serializable.h"

namespace skelvan::store {

std::optional<Checkpoint> LayerCursor::next() {
  while (position_ == block_.size()) {
    if (remaining_.is_empty()) return std::nullopt;
    std::span<const uint8_t> cursor = remaining_.as_slice();
    const bool decoded = block_.deserialize(cursor).has_value();
    remaining_.advance(remaining_.len() - cursor.size());
    position_ = 0;
    if (!decoded) {
      // A damaged CheckpointBlock ends the walk: nothing after it can be
      // placed.
      block_.clear();
      remaining_ = OwnedBytes();
      return std::nullopt;
    }
  }
  return block_.checkpoints()[position_++];
}

IoResult<SkipIndex> SkipIndex::open(OwnedBytes bytes) {
  auto end_offsets = common::deserialize<std::vector<common::VInt>>(bytes);
  if (!end_offsets) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("corrupted skip index: layer table: {}", end_offsets.error().text())));
  }
  std::vector<OwnedBytes> layers;
  layers.reserve(end_offsets->size());
  uint64_t start = 0;
  for (const common::VInt end : *end_offsets) {
    if (end.value < start || end.value > bytes.len()) {
      return std::unexpected(IoError::invalid_data(
          fmt::format("corrupted skip index: layer ends at {} after {}, in {} bytes", end.value,
                      start, bytes.len())));
    }
    layers.push_back(bytes.slice(start, end.value));
    start = end.value;
  }
  return SkipIndex(std::move(layers));
}

std::optional<Checkpoint> SkipIndex::seek(uint32_t doc) const {
  if (layers_.empty()) return Checkpoint{0, 1, 0, 0};
  uint64_t position = 0;
  std::optional<Checkpoint> found;
  // Every fetched hit seeks: one CheckpointBlock per thread, reused, spares
  // an allocation per lookup (the index itself is shared by threads).
  thread_local CheckpointBlock block;
  for (const OwnedBytes& layer : layers_) {
    // The checkpoint taken in the layer above gives where to start here.
    if (position > layer.len()) return std::nullopt;
    std::span<const uint8_t> cursor = layer.as_slice().subspan(position);
    found.reset();
    while (!found) {
      // The end of the layer needs no error built to say so.
      if (cursor.empty() || !block.deserialize(cursor)) return std::nullopt;
      for (const Checkpoint& checkpoint : block.checkpoints()) {
        if (checkpoint.doc_end > doc) {
          found = checkpoint;
          break;
        }
      }
    }
    position = found->byte_start;
  }
  // Ranges read from damaged bytes need not hold the document.
  if (found->doc_start > doc) return std::nullopt;
  return found;
}

LayerCursor SkipIndex::checkpoints() const {
  return LayerCursor(layers_.empty() ? OwnedBytes() : layers_.back());
}

}  // namespace skelvan::store
