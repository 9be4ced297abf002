// SegmentPostings: the document-at-a-time cursor over one term's postings
// in one segment: its documents in increasing order, each with its term
// frequency and, when opened with them, its positions.
//
// It offers the operations of a doc set (doc, advance, seek, size_hint,
// fill_buffer and the counts, with the same promises: it stands on its first
// document from the start and on DOC_SET_END after its last, for good) as
// plain members, so that scorers and merges walk it without a virtual call
// per document; the term scorer makes it a doc set. Blocks are decoded as
// the cursor reaches them, and a seek jumps whole blocks through the skip
// entries, then finds the target inside the block from the current
// document on.
//
// Damage found while decoding ends the walk early (see
// block_segment_postings.h); check status() once the walk is done.
#ifndef SKELVAN_POSTINGS_SEGMENT_POSTINGS_H_
#define SKELVAN_POSTINGS_SEGMENT_POSTINGS_H_

#include <simde/x86/sse2.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skelvan/common/doc_id.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/fastfield/alive_bitset.h"
#include "skelvan/postings/block_segment_postings.h"
#include "skelvan/postings/position_reader.h"

namespace skelvan::postings {

class SegmentPostings {
 public:
  // A cursor over no documents: at DOC_SET_END, doc freq 0.
  static SegmentPostings empty() { return SegmentPostings(BlockSegmentPostings::empty()); }

  // A cursor over `block` (standing on its first block) and, for positions,
  // the term's position stream. Both are taken by rvalue: each holds a
  // kilobyte or more of decoded values, moved once into place.
  explicit SegmentPostings(BlockSegmentPostings&& block) : block_(std::move(block)) {}
  SegmentPostings(BlockSegmentPostings&& block, PositionReader&& positions)
      : block_(std::move(block)), positions_(std::move(positions)) {}

  // What opening a term's cursor checks first (see
  // InvertedIndexReader::check_postings_from_terminfo), so that the cursor
  // is then built, unfailing, where it is kept: not moved there with its
  // decoded blocks.
  struct Opening {
    BlockSegmentPostings::Opening block;               // the documents
    std::optional<PositionReader::Opening> positions;  // when positions were asked and exist

    // The opening of a cursor over no documents.
    static Opening empty() { return Opening{BlockSegmentPostings::Opening::empty(), std::nullopt}; }
  };
  // The cursor over the checked `opening`: standing on its first block.
  explicit SegmentPostings(Opening&& opening)
      : block_(std::move(opening.block)), positions_(positions_of(std::move(opening.positions))) {}

  // The current document.
  DocId doc() const { return block_.doc(cursor_); }

  // Moves to the next document and returns it (DOC_SET_END after the last).
  DocId advance() {
    if (cursor_ == kBlockLen - 1) {
      cursor_ = 0;
      block_.advance();
    } else {
      cursor_ += 1;
    }
    return doc();
  }

  // Moves to the first document at or after `target` and returns it; a
  // current document already there stays. REQUIRES: target <= DOC_SET_END.
  DocId seek(DocId target) {
    if (doc() >= target) return doc();
    // In the decoded block the target lies past the current document; a
    // block reached through the skip entries is searched from its first.
    size_t from = cursor_ + 1;
    if (!block_.decoded_block_reaches(target)) {
      block_.seek(target);
      from = 0;
    }
    cursor_ = first_output_at_or_past(block_.doc_outputs(), from, target);
    return block_.doc(cursor_);
  }

  // Calls `visit(doc, term_freq)` with the current document and each one
  // after it below `horizon`, a block at a time, then stands on the first
  // document at or past `horizon` and returns it: what advancing through
  // them would do, without a branch on the block's end per document.
  // REQUIRES: horizon <= DOC_SET_END.
  template <class Visit>
  DocId for_each_below(DocId horizon, Visit&& visit) {
    while (true) {
      // Past a tail's documents the outputs read DOC_SET_END, at or past
      // any horizon.
      const std::array<DocId, kBlockLen>& ids = block_.doc_outputs();
      size_t i = cursor_;
      for (; i < kBlockLen && ids[i] < horizon; ++i) visit(ids[i], block_.freq(i));
      if (i < kBlockLen) {
        cursor_ = i;
        return ids[i];
      }
      cursor_ = 0;
      block_.advance();
    }
  }

  // Writes the current document and the following ones into `buffer` (at
  // most its size) and returns how many; then stands after the last one.
  size_t fill_buffer(std::span<DocId> buffer);
  // The documents from the current one on that `alive` marks live; the
  // documents from the current one on. Both consume the cursor.
  uint32_t count(const fastfield::AliveBitSet& alive);
  uint32_t count_including_deleted();

  // The term's document count (deleted documents included).
  uint32_t doc_freq() const { return block_.doc_freq(); }
  uint32_t size_hint() const { return doc_freq(); }

  // The term's frequency in the current document: 1 when frequencies are
  // not read. REQUIRES: doc() != DOC_SET_END.
  uint32_t term_freq() const { return block_.freq(cursor_); }

  // Replaces `out` with the term's positions in the current document, each
  // plus `offset`: empty without positions. Errors: damage of the positions
  // (position_reader.h) or of the frequencies that place them.
  // REQUIRES: doc() != DOC_SET_END.
  SkelvanResult<void> positions_with_offset(uint32_t offset, std::vector<uint32_t>& out);
  // The same positions written to the front of `room`, which only grows
  // (to term_freq()): a phrase reading a few positions of document after
  // document neither shrinks nor zero-fills its buffer each time. The span
  // views `room`; on an error `room`'s values are unspecified.
  // REQUIRES: doc() != DOC_SET_END.
  SkelvanResult<std::span<uint32_t>> positions_into(uint32_t offset, std::vector<uint32_t>& room);
  // The same positions as their deltas (the first from 0, then each from
  // the one before), so that a caller comparing them with other positions
  // sums only as far as it needs; the same checks and errors.
  // REQUIRES: doc() != DOC_SET_END.
  SkelvanResult<std::span<uint32_t>> position_deltas_into(std::vector<uint32_t>& room);
  // The same deltas when the position block decoded last holds them all: a
  // view of them there, valid until this cursor's positions are next read;
  // none when they must be read through position_deltas_into, which then
  // gives any error. Checks nothing a view could miss: deltas inside a
  // decoded block lie inside the stream. REQUIRES: doc() != DOC_SET_END.
  std::optional<std::span<const uint32_t>> decoded_position_deltas() {
    if (!positions_ || block_.freq_reading() != FreqReading::kReadFreq) return std::nullopt;
    return positions_->decoded_run(current_position_offset(), term_freq());
  }
  SkelvanResult<void> positions(std::vector<uint32_t>& out) {
    return positions_with_offset(0, out);
  }
  bool has_positions() const { return positions_.has_value(); }

  // The position deltas (each document's first position, then the
  // differences) of the current document and of every later one in the
  // current block, in document order, and how many documents they cover:
  // what positions() and their differences give document by document, read
  // as one run, a block of positions decoded once rather than picked a value
  // at a time.
  struct BlockPositionDeltas {
    size_t docs;                       // the documents covered
    std::span<const uint32_t> deltas;  // their deltas, in `room`
  };
  // Reads them into `room`, which grows to hold them and never shrinks: the
  // values are written over what it held, not into a zeroed copy. Errors:
  // those of positions(), and data corruption for a term whose frequencies
  // are not read; `room`'s values are then unspecified.
  // REQUIRES: doc() != DOC_SET_END, has_positions().
  SkelvanResult<BlockPositionDeltas> position_deltas_to_block_end(std::vector<uint32_t>& room);

  // Whether the term's positions are 0 in every document (a field whose
  // tokens all stand at its first position, as n-grams do: see
  // position_reader.h). A document's positions are then term_freq() zeros,
  // which zero_positions_count() vouches for without reading them.
  bool positions_all_zero() const {
    return positions_ && block_.freq_reading() == FreqReading::kReadFreq &&
           positions_->zeros_len().has_value();
  }
  // The number of the current document's positions, all 0: term_freq(),
  // checked against the term's stream as a read of them is (the same
  // errors). REQUIRES: positions_all_zero(), doc() != DOC_SET_END.
  SkelvanResult<uint32_t> zero_positions_count() {
    // A block whose positions all lie inside the stream, by the bound on
    // its frequencies' sum, needs no document's sum worked out.
    const uint64_t zeros = *positions_->zeros_len();
    const uint64_t bound = block_.freq_sum_bound();
    const uint64_t start = block_.position_offset();
    if (bound <= zeros && start <= zeros - bound) return term_freq();
    return checked_zero_positions_count();
  }

  // The live documents among the current one and those after it, counted
  // on a copy: this cursor does not move.
  uint32_t doc_freq_given_deletes(const fastfield::AliveBitSet& alive) const;

  // The block cursor beneath: block maxima, the current block's last doc,
  // shallow seeks (the term scorer and block-WAND use them).
  BlockSegmentPostings& block_cursor() { return block_; }
  const BlockSegmentPostings& block_cursor() const { return block_; }

  // The damage that ended the walk, if any.
  SkelvanResult<void> status() const { return block_.status(); }

 private:
  // Where the current document's positions start in the term's stream.
  // Inline: a phrase asks it for every member of every document it tests.
  uint64_t current_position_offset() {
    return block_.position_offset() + block_.freqs_before(std::min(cursor_, block_.freqs().size()));
  }
  // The index of the first of `ids` at or past `target`, all before `from`
  // known to be below it. REQUIRES: ids[kBlockLen - 1] >= target (a full
  // block ends on its skip entry's last doc, a tail on DOC_SET_END).
  static size_t first_output_at_or_past(const std::array<DocId, kBlockLen>& ids, size_t from,
                                        DocId target) {
    // Most seeks inside a block land a few documents on (the members of an
    // intersection or a union stepping together): the next eight outputs,
    // compared at once, answer them without the search below. Doc ids and
    // DOC_SET_END fit 31 bits, so the signed compare orders them.
    if (from + kSeekWindow <= kBlockLen) {
      using Vec = simde__m128i;
      const Vec wanted = simde_mm_set1_epi32(static_cast<int32_t>(target));
      const Vec* window = reinterpret_cast<const Vec*>(ids.data() + from);
      const Vec below_low = simde_mm_cmpgt_epi32(wanted, simde_mm_loadu_si128(window));
      const Vec below_high = simde_mm_cmpgt_epi32(wanted, simde_mm_loadu_si128(window + 1));
      // Two mask bits per output; the ids below the target come first.
      const auto below = static_cast<uint32_t>(
          simde_mm_movemask_epi8(simde_mm_packs_epi32(below_low, below_high)));
      if (below != 0xFFFF) return from + std::countr_one(below) / 2;
    }
    // Farther on, by halving over the whole block: every output before the
    // target's is below it, so the count of those below is its index.
    size_t start = 0;
    for (size_t half = kBlockLen / 2; half > 0; half /= 2) {
      start += ids[start + half - 1] < target ? half : 0;
    }
    return start;
  }
  // The outputs a seek inside the block compares at once.
  static constexpr size_t kSeekWindow = 8;

  // zero_positions_count, each document checked on its own.
  SkelvanResult<uint32_t> checked_zero_positions_count();

  // The reader of `opening`, built in the optional it is returned in.
  static std::optional<PositionReader> positions_of(
      std::optional<PositionReader::Opening>&& opening) {
    if (!opening) return std::nullopt;
    return std::optional<PositionReader>(std::in_place, std::move(*opening));
  }

  BlockSegmentPostings block_;               // the term's blocks
  std::optional<PositionReader> positions_;  // present when positions were asked and exist
  size_t cursor_ = 0;                        // the current document's index in the block
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_SEGMENT_POSTINGS_H_
