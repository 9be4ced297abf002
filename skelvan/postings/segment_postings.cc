#include "skelvan/postings/segment_postings.h"

#include <fmt/format.h>

#include <algorithm>

#include "skelvan/postings/corruption.h"

namespace skelvan::postings {
namespace {

// The first `count` values of `room`, grown to hold them; values already
// there are left for the caller to write over.
std::span<uint32_t> grown_room(std::vector<uint32_t>& room, size_t count) {
  if (room.size() < count) room.resize(count);
  return std::span<uint32_t>(room).first(count);
}

}  // namespace

size_t SegmentPostings::fill_buffer(std::span<DocId> buffer) {
  size_t filled = 0;
  for (DocId d = doc(); d != DOC_SET_END && filled < buffer.size(); d = advance()) {
    buffer[filled++] = d;
  }
  return filled;
}

uint32_t SegmentPostings::count(const fastfield::AliveBitSet& alive) {
  uint32_t count = 0;
  for (DocId d = doc(); d != DOC_SET_END; d = advance()) count += alive.is_alive(d) ? 1 : 0;
  return count;
}

uint32_t SegmentPostings::count_including_deleted() {
  uint32_t count = 0;
  for (DocId d = doc(); d != DOC_SET_END; d = advance()) count += 1;
  return count;
}

SkelvanResult<void> SegmentPostings::positions_with_offset(uint32_t offset,
                                                           std::vector<uint32_t>& out) {
  auto read = positions_into(offset, out);
  if (!read) {
    out.clear();
    return std::unexpected(std::move(read.error()));
  }
  // Shrinking fills nothing.
  out.resize(read->size());
  return {};
}

SkelvanResult<std::span<uint32_t>> SegmentPostings::positions_into(uint32_t offset,
                                                                   std::vector<uint32_t>& room) {
  auto read = position_deltas_into(room);
  if (!read) return read;
  uint32_t position = offset;
  for (uint32_t& delta : *read) {
    position += delta;
    delta = position;
  }
  return read;
}

SkelvanResult<std::span<uint32_t>> SegmentPostings::position_deltas_into(
    std::vector<uint32_t>& room) {
  // A term without frequencies (a JSON value other than text) has none.
  if (!positions_ || block_.freq_reading() != FreqReading::kReadFreq) {
    return std::span<uint32_t>();
  }
  if (positions_->zeros_len().has_value()) {
    // Nothing to read: the document's positions are term_freq zeros.
    auto count = zero_positions_count();
    if (!count) return std::unexpected(std::move(count.error()));
    const std::span<uint32_t> out = grown_room(room, *count);
    std::ranges::fill(out, 0u);
    return out;
  }
  const uint32_t term_freq = this->term_freq();
  const uint64_t stream_offset = current_position_offset();
  // Checked before the room grows: a frequency that lies must not size it.
  if (uint64_t{term_freq} > positions_->len_bound() ||
      stream_offset > positions_->len_bound() - term_freq) {
    return std::unexpected(postings_corruption(fmt::format(
        "{} positions from {} past the end of the term's stream", term_freq, stream_offset)));
  }
  const std::span<uint32_t> out = grown_room(room, term_freq);
  if (auto read = positions_->read(stream_offset, out); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return out;
}

SkelvanResult<SegmentPostings::BlockPositionDeltas> SegmentPostings::position_deltas_to_block_end(
    std::vector<uint32_t>& room) {
  if (block_.freq_reading() != FreqReading::kReadFreq) {
    return std::unexpected(postings_corruption("positions of a term without frequencies"));
  }
  const std::span<const uint32_t> freqs = block_.freqs().subspan(cursor_);
  uint64_t count = 0;
  for (const uint32_t freq : freqs) count += freq;
  const uint64_t stream_offset = current_position_offset();
  if (positions_all_zero()) {
    // Nothing to read: the run is `count` zeros, checked as a read is.
    const uint64_t zeros = *positions_->zeros_len();
    if (stream_offset > zeros || zeros - stream_offset < count) {
      return std::unexpected(postings_corruption(fmt::format(
          "{} positions from {} past the end of the term's stream", count, stream_offset)));
    }
    const std::span<uint32_t> out = grown_room(room, count);
    std::ranges::fill(out, 0u);
    return BlockPositionDeltas{freqs.size(), out};
  }
  // Checked before the output grows: frequencies that lie must not size it.
  if (count > positions_->len_bound() || stream_offset > positions_->len_bound() - count) {
    return std::unexpected(postings_corruption(fmt::format(
        "{} positions from {} past the end of the term's stream", count, stream_offset)));
  }
  const std::span<uint32_t> out = grown_room(room, count);
  if (auto read = positions_->read(stream_offset, out); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return BlockPositionDeltas{freqs.size(), out};
}

SkelvanResult<uint32_t> SegmentPostings::checked_zero_positions_count() {
  const uint32_t term_freq = this->term_freq();
  const uint64_t stream_offset = current_position_offset();
  // What a read would find past the stream's end is damage all the same.
  const uint64_t zeros = *positions_->zeros_len();
  if (stream_offset > zeros || zeros - stream_offset < term_freq) {
    return std::unexpected(postings_corruption(fmt::format(
        "{} positions from {} past the end of the term's stream", term_freq, stream_offset)));
  }
  return term_freq;
}

uint32_t SegmentPostings::doc_freq_given_deletes(const fastfield::AliveBitSet& alive) const {
  SegmentPostings copy = *this;
  return copy.count(alive);
}

}  // namespace skelvan::postings
