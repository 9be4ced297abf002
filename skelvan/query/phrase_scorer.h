// PhraseScorer: the documents of one segment in which the terms of a phrase
// occur at their relative positions, give or take a slop, scored with BM25
// by the number of phrase occurrences standing in for the term frequency.
//
// The terms' postings are intersected rarest first, so the rarest term
// drives the walk and positions are decoded only for documents that hold
// every term. On such a document the terms' shifted positions (see
// phrase_positions.h) are combined in the intersection's order: without a
// slop by exact intersection, with one by carrying steps that keep each
// candidate's consumed slop. Because of that order, a phrase with a slop
// and three or more terms may count an occurrence in one segment and not in
// another where the terms' document counts rank differently.
//
// Without a BM25 weight (a search that wants no scores) the last step only
// asks whether some pair lies within the slop, ignoring the slop consumed
// before: for three or more terms it accepts documents the counting path
// rejects, and it never computes a phrase count.
//
// Terms whose positions are 0 in every document (a field of n-grams, whose
// tokens all stand at its first position) need no positions read: with no
// slop and every term at the same offset, the steps above would keep, on
// each document, the smallest frequency's count of one position, so that
// count is the phrase count, taken straight from the frequencies.
//
// The buffers the walk fills are given room once, at construction, and
// reused for every document: the position buffers unless the phrase is
// counted by frequencies, the slop and carrying buffers only with a slop
// (a scorer is built for every segment, and most walk a few documents).
// A carrying step swaps its output with its input rather than copying it. The members' cursors (a few kilobytes of
// decoded blocks each) stay where construction put them: the intersection
// reaches them through pointers, so moving the scorer moves no cursor.
//
// Damaged positions end the walk (the scorer stands on DOC_SET_END) and are
// kept for status().
#ifndef SKELVAN_QUERY_PHRASE_SCORER_H_
#define SKELVAN_QUERY_PHRASE_SCORER_H_

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/fieldnorm/field_norm_reader.h"
#include "skelvan/postings/segment_postings.h"
#include "skelvan/query/intersection.h"
#include "skelvan/query/phrase_ceilings.h"
#include "skelvan/query/postings_with_offset.h"
#include "skelvan/query/scorer.h"
#include "skelvan/scoring/bm25_weight.h"
#include "skelvan/scoring/explanation.h"

namespace skelvan::query {

class PhraseScorer final : public Scorer {
 public:
  // (query offset, postings opened with positions) of one phrase term.
  using OffsetPostings = std::pair<uint32_t, postings::SegmentPostings>;

  // The scorer of the terms in `terms`, standing on its first match (or
  // DOC_SET_END). Positions are shifted by M - offset, M the largest offset
  // plus `extra_offset` (0 for a plain phrase). Scores use `weight` (its
  // boost applied) with `fieldnorms`; without a weight every match scores 1.
  // REQUIRES: two or more terms; `fieldnorms` answers for every document of
  // the segment.
  static PhraseScorer new_with_offset(std::vector<OffsetPostings> terms,
                                      std::optional<scoring::Bm25Weight> weight,
                                      fieldnorm::FieldNormReader fieldnorms, uint32_t slop,
                                      uint32_t extra_offset);

  // The scorer of `members`, each shifted as new_with_offset shifts it
  // (extra offset 0), in the order it intersects them: rarest first,
  // equal document counts in phrase order. Otherwise as new_with_offset.
  // A single member (the others implied by it) matches where it occurs,
  // its frequency the phrase count. `stored_maxima_apply`: `fieldnorms`
  // are the segment's own, so the block maxima its postings store bound
  // the members' scores (see score_bound). REQUIRES: one or more members.
  static PhraseScorer from_members(std::vector<PostingsWithOffset> members,
                                   std::optional<scoring::Bm25Weight> weight,
                                   fieldnorm::FieldNormReader fieldnorms, uint32_t slop,
                                   bool stored_maxima_apply = false);

  // Moved only: the intersection points into the members it owns.
  PhraseScorer(PhraseScorer&&) = default;
  PhraseScorer& operator=(PhraseScorer&&) = default;
  PhraseScorer(const PhraseScorer&) = delete;
  PhraseScorer& operator=(const PhraseScorer&) = delete;

  DocId advance() override { return find_match(intersection_.advance()); }
  DocId seek(DocId target) override;
  DocId doc() const override { return intersection_.doc(); }
  // The rarest term's document count.
  uint32_t size_hint() const override { return intersection_.size_hint(); }
  SkelvanResult<void> status() const override;

  // BM25 of the phrase count and the document's field length; 1 without a
  // weight. REQUIRES: doc() != DOC_SET_END.
  Score score() override;
  // No match from the current document on scores above this; 1 without a
  // weight. Lets a summing union leave the phrase out of the walk once the
  // collector's threshold passes it. Without a slop, a document's phrase
  // count is at most each member's term frequency there, and its length is
  // the same for all: the phrase scores no more than the phrase weight
  // gives the best (length, frequency) of any one member's documents left,
  // from its stored block maxima and its tail (see
  // BlockSegmentPostings::remaining_max_score). The rarest member's bound,
  // widened for the rounding of a score that grows with the count, is
  // taken (members implied by others have no postings and bound nothing),
  // when below the weight. With a slop, or a weight turned below zero, the
  // weight itself, at least 0: the factor count / (count + norm) never
  // exceeds 1. Worked out when first asked.
  Score score_bound() const override;
  const void* type_tag() const override { return &kScorerTypeTag<PhraseScorer>; }

  // The phrase occurrences in the current document; kept up to date only
  // when scoring (with a weight).
  uint32_t phrase_count() const { return match_count_; }
  // The current document's field-norm id. REQUIRES: doc() != DOC_SET_END.
  uint8_t fieldnorm_id() const { return fieldnorms_.id_at(doc()); }
  // How the current document's score comes about: "Phrase Scorer" with,
  // when scoring, the BM25 explanation of its phrase count.
  // REQUIRES: doc() != DOC_SET_END.
  scoring::Explanation explain();

  // Calls `offer` with every match scoring strictly above `threshold`,
  // which then becomes what `offer` returns, and consumes the scorer. With a
  // weight and no slop, a document whose score cannot pass the threshold
  // (its phrase count is at most any member's term frequency) is passed
  // over before any position is read, and, when the rarest member's
  // frequency rules it out, before the other members are sought to it; the
  // matches offered are those of a plain walk.
  template <class Offer>
  SkelvanResult<void> for_each_above_threshold(Score threshold, Offer&& offer);

  // Whether advance_passing may pass documents over: scoring with a weight
  // that no boost turned below zero, and no slop.
  bool can_pass_over() const { return weight_ && weight_->weight() >= 0.0f && slop_ == 0; }
  // Whether testing a document reads its members' positions: not when the
  // phrase count is the smallest frequency (see above).
  bool reads_positions() const { return !by_frequencies_; }

  // advance(), passing over the documents that cannot matter: `worth` is
  // given a document and a score that no phrase count of it can pass and
  // says whether the document might still matter. One that cannot is
  // passed over before its positions are read and, when the rarest
  // member's frequency rules it out, before the other members are sought
  // to it. REQUIRES: can_pass_over().
  template <class Worth>
  DocId advance_passing(Worth&& worth);

  // Calls `found(doc)` for each match, from the current document on and
  // below `horizon`, at a document `wanted(doc)` accepts, reading
  // positions only there, then stands on a match at or past `horizon` (or
  // DOC_SET_END): the documents below it that were not wanted are left
  // behind unread. A walk that needs the phrase only at a window's
  // candidates then tests no other document's positions. `found` sees the
  // scorer standing on `doc`, its score ready. `sparse`: the members are
  // sought to each wanted document (`next_wanted(doc)`: the first one at or
  // past `doc`, `horizon` when none is below it) rather than the rarest
  // stepping through its documents between them.
  template <class Wanted, class NextWanted, class Found>
  DocId for_each_wanted_match(DocId horizon, bool sparse, Wanted&& wanted,
                              NextWanted&& next_wanted, Found&& found);

  // The exact intersection of the candidate positions left by the last
  // match test and the last term's positions, written over the candidates
  // (a phrase whose last word is a prefix matches its expansions there).
  // Kept only by scorers made with new_with_offset: a plain phrase's last
  // step counts its matches without writing the last term's positions out.
  std::span<const uint32_t> intersect_last_step();

 private:
  // One member as the intersection holds it: a pointer to the cursor in
  // members_, whose heap buffer a move of the scorer hands over whole.
  class Member {
   public:
    explicit Member(PostingsWithOffset& postings) : postings_(&postings) {}
    DocId advance() { return postings_->advance(); }
    DocId seek(DocId target) { return postings_->seek(target); }
    DocId doc() const { return postings_->doc(); }
    uint32_t size_hint() const { return postings_->size_hint(); }
    SkelvanResult<void> status() const { return postings_->status(); }

   private:
    PostingsWithOffset* postings_;  // owned by the scorer's members_
  };
  using Members = Intersection<Member, Member>;

  // Takes `members` rarest first; `by_frequencies`: see counts_by_frequencies;
  // `keeps_last_step`: every test leaves its last step's positions for
  // intersect_last_step. REQUIRES: one or more members.
  PhraseScorer(std::vector<PostingsWithOffset> members, std::optional<scoring::Bm25Weight> weight,
               fieldnorm::FieldNormReader fieldnorms, uint32_t slop, bool by_frequencies,
               bool stored_maxima_apply, bool keeps_last_step);
  // The rarest member's remaining_max_score under the weight, widened past
  // the rounding of a score that grows with the count. REQUIRES: a weight.
  Score members_bound() const;
  // Whether the phrase count of every document is its members' smallest
  // frequency (see above): no slop, every member's positions 0, every
  // member at the same offset.
  static bool counts_by_frequencies(std::span<const PostingsWithOffset> members, uint32_t slop);
  // The intersection of `members`, in their order; a single member leads
  // and follows itself (its seek to its own document stays put).
  static Members intersect(std::vector<PostingsWithOffset>& members);

  // The first document from `doc` on (`doc` included) whose positions
  // match; DOC_SET_END at the end or on damage.
  DocId find_match(DocId doc);
  // Whether the phrase occurs in the current document (see above).
  bool phrase_match();
  // phrase_match without a slop: positions read into buffers that only
  // grow, the candidates intersected in place.
  bool exact_match();
  // phrase_match when the count is the smallest frequency.
  bool frequencies_match();
  // A score no phrase count of the current document can pass: the weight
  // at counts 1 and at the smallest member term frequency (the score is
  // monotone in the count either way a boost points), one step up for
  // rounding; none when that frequency is the rarest member's, whose
  // ceiling the walk weighed already on reaching the document (the same
  // bound again would rule nothing more out). REQUIRES: a weight, no slop,
  // doc() != DOC_SET_END.
  std::optional<Score> tighter_ceiling() {
    const uint32_t leader = members_.front().term_freq();
    // No frequency is below one: a rarest member occurring once, as it does
    // in most candidates, leaves nothing tighter, and the walk asks for
    // every candidate it does not rule out first.
    if (leader <= 1) return std::nullopt;
    return ceiling_below(leader);
  }
  // tighter_ceiling for a rarest member's frequency `leader` above one.
  std::optional<Score> ceiling_below(uint32_t leader);
  // The same bound for field-norm id `id` and a count of at most `most`
  // (see phrase_ceilings.h). REQUIRES: a weight.
  Score ceiling_at(uint8_t id, uint32_t most) { return ceilings_.at(*weight_, id, most); }
  // Reads the shifted positions of the `k`-th member in combined order into
  // `out`; false, with the damage kept, when they cannot be decoded.
  bool read_positions(size_t k, std::vector<uint32_t>& out);
  // The same positions at the front of `room`, which only grows; none,
  // with the damage kept, when they cannot be decoded.
  std::optional<std::span<uint32_t>> read_positions_into(size_t k, std::vector<uint32_t>& room);
  // The position deltas of the `k`-th member: a view of its decoded
  // position block when that holds them, else read into the front of
  // `room`; none, with the damage kept, when they cannot be decoded.
  std::optional<std::span<const uint32_t>> read_deltas_into(size_t k, std::vector<uint32_t>& room);

  std::vector<PostingsWithOffset> members_;    // the terms' postings, rarest first
  Members intersection_;                       // walks members_
  size_t term_count_;                          // how many members it has
  std::vector<uint32_t> candidate_positions_;  // survivors of the steps so far
  std::vector<uint8_t> candidate_slops_;       // their consumed slops (only with a slop)
  std::vector<uint32_t> next_positions_;       // the member being combined
  std::vector<uint32_t> step_positions_;       // a carrying step's output, swapped in
  std::vector<uint8_t> step_slops_;            // and its consumed slops
  size_t candidates_len_ = 0;                  // candidate_positions_ in use after the last test
  size_t next_len_ = 0;                        // next_positions_ in use after the last test
  uint32_t match_count_ = 0;                   // occurrences in the current document
  fieldnorm::FieldNormReader fieldnorms_;      // field lengths, or a constant
  std::optional<scoring::Bm25Weight> weight_;  // boost applied; absent without scoring
  uint32_t slop_;                              // the displacement allowed
  bool by_frequencies_;                        // counts are the smallest frequency
  bool stored_maxima_apply_;                   // the members' block maxima bound their scores
  bool keeps_last_step_;                       // intersect_last_step is asked after tests
  PhraseCeilings ceilings_;                    // ceiling_at's bounds by field-norm id
  mutable std::optional<Score> bound_;         // score_bound(), once worked out
  SkelvanResult<void> damage_;                 // positions that failed to decode
};

template <class Worth>
DocId PhraseScorer::advance_passing(Worth&& worth) {
  const auto leader_worth = [&](DocId candidate) {
    return worth(candidate,
                 ceiling_at(fieldnorms_.id_at(candidate), members_.front().term_freq()));
  };
  for (DocId doc = intersection_.advance_where(leader_worth); doc != DOC_SET_END;
       doc = intersection_.advance_where(leader_worth)) {
    if (const std::optional<Score> tighter = tighter_ceiling(); tighter && !worth(doc, *tighter)) {
      continue;
    }
    if (phrase_match()) return doc;
    if (!damage_) return intersection_.seek(DOC_SET_END);
  }
  return DOC_SET_END;
}

template <class Wanted, class NextWanted, class Found>
DocId PhraseScorer::for_each_wanted_match(DocId horizon, bool sparse, Wanted&& wanted,
                                          NextWanted&& next_wanted, Found&& found) {
  DocId doc = intersection_.doc();
  // The current document is a match, its count ready, until the members
  // move: those they then stand on are matched only when wanted.
  bool settled = true;
  // The rarest member stands on a candidate the leader already ruled out
  // or matched: the next wanted one lies past it.
  const auto wanted_or_past = [&](DocId candidate) {
    return candidate >= horizon || wanted(candidate);
  };
  while (doc < horizon) {
    if (settled ? wanted(doc) : wanted(doc) && phrase_match()) {
      settled = true;
      found(doc);
    } else if (!settled && !damage_) {
      return intersection_.seek(DOC_SET_END);
    }
    if (sparse) {
      const DocId next = next_wanted(doc + 1);
      if (next >= horizon) break;
      doc = intersection_.seek(next);
    } else {
      doc = intersection_.advance_where(wanted_or_past);
    }
    settled = false;
  }
  if (settled) return doc;
  // What is left below the horizon was not wanted.
  if (doc < horizon) doc = intersection_.seek(horizon);
  return find_match(doc);
}

template <class Offer>
SkelvanResult<void> PhraseScorer::for_each_above_threshold(Score threshold, Offer&& offer) {
  DocId doc = this->doc();
  if (doc == DOC_SET_END) return status();
  // The scorer already stands on its first match.
  if (const Score score = this->score(); score > threshold) threshold = offer(doc, score);
  if (!weight_ || slop_ > 0) {
    for (doc = advance(); doc != DOC_SET_END; doc = advance()) {
      const Score score = this->score();
      if (score > threshold) threshold = offer(doc, score);
    }
    return status();
  }
  // The rarest member's frequency bounds the count as well as the smallest
  // does, only less tightly: a document it rules out is never sought in
  // the other members.
  const auto worth = [&](DocId candidate) {
    return ceiling_at(fieldnorms_.id_at(candidate), members_.front().term_freq()) > threshold;
  };
  for (doc = intersection_.advance_where(worth); doc != DOC_SET_END;
       doc = intersection_.advance_where(worth)) {
    if (const std::optional<Score> tighter = tighter_ceiling(); tighter && !(*tighter > threshold)) {
      continue;
    }
    if (!phrase_match()) {
      if (!damage_) break;
      continue;
    }
    const Score score = this->score();
    if (score > threshold) threshold = offer(doc, score);
  }
  return status();
}

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_PHRASE_SCORER_H_
