// PostingsWithOffset: one phrase term's postings whose positions are read
// shifted by a fixed offset, so that the terms of an exact phrase occurrence
// all report the same position.
//
// As a doc set it is the postings themselves; the class is final so that
// the phrase's intersection calls it without virtual dispatch.
#ifndef SKELVAN_QUERY_POSTINGS_WITH_OFFSET_H_
#define SKELVAN_QUERY_POSTINGS_WITH_OFFSET_H_

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/fieldnorm/field_norm_reader.h"
#include "skelvan/postings/segment_postings.h"
#include "skelvan/query/doc_set.h"
#include "skelvan/scoring/bm25_weight.h"

namespace skelvan::query {

class PostingsWithOffset final : public DocSet {
 public:
  // Takes the cursor over by an rvalue: a cursor holds kilobytes of
  // decoded blocks, moved once here rather than again through a parameter.
  PostingsWithOffset(postings::SegmentPostings&& postings, uint32_t offset)
      : postings_(std::move(postings)), offset_(offset) {}
  // The cursor opened from `postings`, built in place.
  PostingsWithOffset(postings::SegmentPostings::Opening&& postings, uint32_t offset)
      : postings_(std::move(postings)), offset_(offset) {}

  DocId advance() override { return postings_.advance(); }
  DocId seek(DocId target) override { return postings_.seek(target); }
  DocId doc() const override { return postings_.doc(); }
  // The term's document count in the segment.
  uint32_t size_hint() const override { return postings_.size_hint(); }
  size_t fill_buffer(DocBuffer buffer) override { return postings_.fill_buffer(buffer); }
  uint32_t count(const fastfield::AliveBitSet& alive) override { return postings_.count(alive); }
  uint32_t count_including_deleted() override { return postings_.count_including_deleted(); }
  SkelvanResult<void> status() const override { return postings_.status(); }

  // Replaces `out` with the term's positions in the current document, each
  // plus the offset, ascending. Errors: damaged positions.
  // REQUIRES: doc() != DOC_SET_END.
  SkelvanResult<void> positions(std::vector<uint32_t>& out) {
    return postings_.positions_with_offset(offset_, out);
  }
  // The same positions at the front of `room`, which only grows (see
  // SegmentPostings::positions_into). REQUIRES: doc() != DOC_SET_END.
  SkelvanResult<std::span<uint32_t>> positions_into(std::vector<uint32_t>& room) {
    return postings_.positions_into(offset_, room);
  }

  // The same positions as their deltas, the offset not added (see
  // SegmentPostings::position_deltas_into). REQUIRES: doc() != DOC_SET_END.
  SkelvanResult<std::span<uint32_t>> position_deltas_into(std::vector<uint32_t>& room) {
    return postings_.position_deltas_into(room);
  }
  // The same deltas as a view of the decoded position block, when it holds
  // them (see SegmentPostings::decoded_position_deltas); none otherwise.
  // REQUIRES: doc() != DOC_SET_END.
  std::optional<std::span<const uint32_t>> decoded_position_deltas() {
    return postings_.decoded_position_deltas();
  }

  // Whether the term's positions are 0 in every document (see
  // segment_postings.h): each document's are then term_freq() offsets.
  bool positions_all_zero() const { return postings_.positions_all_zero(); }
  // The number of the current document's positions, each the offset,
  // checked as a read of them is. REQUIRES: positions_all_zero(),
  // doc() != DOC_SET_END.
  SkelvanResult<uint32_t> zero_positions_count() { return postings_.zero_positions_count(); }

  uint32_t offset() const { return offset_; }
  // No document of the term from the current block on scores above this
  // under `weight` (see BlockSegmentPostings::remaining_max_score).
  scoring::Score remaining_max_score(const fieldnorm::FieldNormReader& fieldnorms,
                                     const scoring::Bm25Weight& weight,
                                     bool stored_maxima_apply) const {
    return postings_.block_cursor().remaining_max_score(fieldnorms, weight, stored_maxima_apply);
  }
  // The term's frequency in the current document. REQUIRES: doc() != DOC_SET_END.
  uint32_t term_freq() const { return postings_.term_freq(); }

 private:
  postings::SegmentPostings postings_;  // the term's documents and positions
  uint32_t offset_;                     // added to every position read
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_POSTINGS_WITH_OFFSET_H_
