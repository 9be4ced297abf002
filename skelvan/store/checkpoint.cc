/*
 * Holds a run of adjacent checkpoints and converts it to and from a compact byte form. Only the
 * first checkpoint's start is stored, followed by lengths, so the reader rebuilds each range from
 * the end of the one before. That works only while checkpoints are contiguous, which push() checks
 * on the way in.
 */
#include "skelvan/store/checkpoint.h"

#include <fmt/format.h>

#include <limits>

#include "skelvan/common/vint.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::store {

using common::VInt;

std::string Checkpoint::debug_string() const {
  return fmt::format("(doc=[{}..{}), bytes=[{}..{}))", doc_start, doc_end, byte_start, byte_end);
}

void CheckpointBlock::push(const Checkpoint& checkpoint) {
  SKELVAN_CHECK(checkpoints_.empty() || checkpoint.follows(checkpoints_.back()),
                fmt::format("checkpoint {} does not follow {}", checkpoint.debug_string(),
                            checkpoints_.back().debug_string()));
  checkpoints_.push_back(checkpoint);
}

// The document range comes from the first and last checkpoint, while the byte range is the
// caller's and is passed through. Documents [10..14) and [14..20) give [10..20).
Checkpoint CheckpointBlock::covering(uint64_t byte_start, uint64_t byte_end) const {
  SKELVAN_CHECK(!checkpoints_.empty(), "an empty checkpoint block covers nothing");
  return Checkpoint{checkpoints_.front().doc_start, checkpoints_.back().doc_end, byte_start,
                    byte_end};
}

// Documents [10..14) at bytes [500..600), then [14..20) at [600..750), are written as 2, 10, 500,
// 4, 100, 6, 150. An empty block is the count 0 alone, with no start values.
void CheckpointBlock::serialize(std::vector<uint8_t>& out) const {
  VInt::serialize_into_vec(checkpoints_.size(), out);
  if (checkpoints_.empty()) return;
  VInt::serialize_into_vec(checkpoints_.front().doc_start, out);
  VInt::serialize_into_vec(checkpoints_.front().byte_start, out);
  for (const Checkpoint& checkpoint : checkpoints_) {
    VInt::serialize_into_vec(checkpoint.doc_end - checkpoint.doc_start, out);
    VInt::serialize_into_vec(checkpoint.byte_end - checkpoint.byte_start, out);
  }
}

// Replaces the current contents and reads from `cursor`, which is taken by reference. After an
// error the block may hold the checkpoints decoded so far, so callers should use it only on
// success.
IoResult<void> CheckpointBlock::deserialize(std::span<const uint8_t>& cursor) {
  if (cursor.empty()) return std::unexpected(IoError::make(IoErrorKind::kUnexpectedEof, ""));
  checkpoints_.clear();
  auto count = common::read_u32_vint(cursor);
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return {};
  auto doc = common::read_u32_vint(cursor);
  if (!doc) return std::unexpected(doc.error());
  auto byte = VInt::deserialize_u64(cursor);
  if (!byte) return std::unexpected(byte.error());
  // Every checkpoint takes at least two bytes, so a damaged count cannot
  // reserve more than the input could hold.
  checkpoints_.reserve(std::min<size_t>(*count, cursor.size() / 2));
  uint64_t doc_start = *doc;
  uint64_t byte_start = *byte;
  for (uint32_t i = 0; i < *count; ++i) {
    auto num_docs = common::read_u32_vint(cursor);
    if (!num_docs) return std::unexpected(num_docs.error());
    auto num_bytes = common::read_u32_vint(cursor);
    if (!num_bytes) return std::unexpected(num_bytes.error());
    // Both operands fit in 32 bits, so this 64-bit sum cannot wrap and can be compared with the
    // limit directly. The byte sum could wrap, hence the subtraction in its test.
    const uint64_t doc_end = doc_start + *num_docs;
    if (doc_end > std::numeric_limits<uint32_t>::max() ||
        byte_start > std::numeric_limits<uint64_t>::max() - *num_bytes) {
      return std::unexpected(IoError::invalid_data("checkpoint range overflows"));
    }
    const uint64_t byte_end = byte_start + *num_bytes;
    checkpoints_.push_back(Checkpoint{static_cast<uint32_t>(doc_start),
                                      static_cast<uint32_t>(doc_end), byte_start, byte_end});
    // The end of this range is the start of the next, which is stored nowhere else.
    doc_start = doc_end;
    byte_start = byte_end;
  }
  return {};
}

}  // namespace skelvan::store
