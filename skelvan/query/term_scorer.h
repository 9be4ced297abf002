// TermScorer: the documents of one term in one segment, scored with BM25
// from their term frequency and field length.
//
// Beside the scorer operations it gives what pruning needs: the bound of
// the current block's scores, the block's last document, and a shallow seek
// that moves to a later block without decoding it.
#ifndef SKELVAN_QUERY_TERM_SCORER_H_
#define SKELVAN_QUERY_TERM_SCORER_H_

#include <algorithm>
#include <cstdint>

#include "skelvan/fieldnorm/field_norm_reader.h"
#include "skelvan/postings/segment_postings.h"
#include "skelvan/query/scorer.h"
#include "skelvan/scoring/bm25_weight.h"
#include "skelvan/scoring/explanation.h"

namespace skelvan::query {

class TermScorer final : public Scorer {
 public:
  // A scorer over `postings` with the field lengths of `fieldnorms` and
  // `weight` (its boost applied). `stored_maxima_apply` says whether the
  // block maxima the segment stores bound these scores: they do when
  // `fieldnorms` are the segment's own, not when a constant stands in.
  // REQUIRES: `fieldnorms` answers for every document of the segment.
  // The cursor and the weight are taken by rvalue: they hold kilobytes of
  // decoded blocks and a kilobyte of lengths, moved once into place rather
  // than again through a parameter.
  TermScorer(postings::SegmentPostings&& postings, fieldnorm::FieldNormReader fieldnorms,
             scoring::Bm25Weight&& weight, bool stored_maxima_apply)
      : postings_(std::move(postings)),
        fieldnorms_(std::move(fieldnorms)),
        weight_(std::move(weight)),
        stored_maxima_apply_(stored_maxima_apply) {}
  // The same scorer with its cursor opened from `postings` and its weight
  // `weight` boosted by `boost`, both built in place: a weight's scorers,
  // one per segment, copy neither a cursor nor a weight's lengths.
  TermScorer(postings::SegmentPostings::Opening&& postings, fieldnorm::FieldNormReader fieldnorms,
             const scoring::Bm25Weight& weight, Score boost, bool stored_maxima_apply)
      : postings_(std::move(postings)),
        fieldnorms_(std::move(fieldnorms)),
        weight_(weight.boost_by(boost)),
        stored_maxima_apply_(stored_maxima_apply) {}

  DocId advance() override { return postings_.advance(); }
  DocId seek(DocId target) override { return postings_.seek(target); }
  DocId doc() const override { return postings_.doc(); }
  // The term's document count in the segment.
  uint32_t size_hint() const override { return postings_.size_hint(); }
  size_t fill_buffer(DocBuffer buffer) override { return postings_.fill_buffer(buffer); }
  uint32_t count(const fastfield::AliveBitSet& alive) override { return postings_.count(alive); }
  uint32_t count_including_deleted() override { return postings_.count_including_deleted(); }
  SkelvanResult<void> status() const override { return postings_.status(); }

  Score score() override { return weight_.score(fieldnorm_id(), term_freq()); }

  // The current document's field-norm id and term frequency (1 when the
  // postings carry none). REQUIRES: doc() != DOC_SET_END.
  uint8_t fieldnorm_id() const { return fieldnorms_.id_at(doc()); }
  uint32_t term_freq() const { return postings_.term_freq(); }

  // How the current document's score comes about.
  scoring::Explanation explain() const { return weight_.explain(fieldnorm_id(), term_freq()); }

  // No document of the current block scores above this. A block whose
  // maximum the segment does not store, or whose stored maximum does not
  // apply, is unbounded: max_score().
  Score block_max_score();
  // The current block's last document; DOC_SET_END on the last block.
  DocId last_doc_in_current_block() const { return postings_.block_cursor().last_doc_in_block(); }
  // Moves to the block that may hold `target` without decoding it; the
  // next seek decodes it. REQUIRES: target above the current document.
  void shallow_seek(DocId target) { postings_.block_cursor().shallow_seek(target); }
  // No document of the term scores above this.
  Score max_score() const { return weight_.max_score(); }
  // The BM25 weight itself: the factor tf / (tf + norm) never exceeds 1,
  // whatever a document's length and term frequency.
  Score score_bound() const override { return std::max(weight_.weight(), 0.0f); }
  const void* type_tag() const override { return &kScorerTypeTag<TermScorer>; }
  // No document from the current block on scores above this: the stored
  // maxima of the blocks left and the last block's best score (see
  // BlockSegmentPostings::remaining_max_score). Reads every skip entry left.
  Score remaining_max_score() const {
    return postings_.block_cursor().remaining_max_score(fieldnorms_, weight_, stored_maxima_apply_);
  }

  postings::SegmentPostings& postings() { return postings_; }

  // One document's score, worked out only when asked (a combiner that
  // keeps no score never asks).
  class DocScore {
   public:
    DocScore(const scoring::Bm25Weight& weight, uint8_t fieldnorm_id, uint32_t term_freq)
        : weight_(&weight), fieldnorm_id_(fieldnorm_id), term_freq_(term_freq) {}
    // The same as the scorer's score() standing on the document.
    Score score() const { return weight_->score(fieldnorm_id_, term_freq_); }

   private:
    const scoring::Bm25Weight* weight_;  // the scorer's
    uint8_t fieldnorm_id_;               // the document's field length
    uint32_t term_freq_;                 // and term frequency
  };

  // The score of document `doc`, holding the term `term_freq` times, as
  // for_each_below gives it: for a walk of the postings themselves that
  // scores only some of their documents (and reads only their lengths).
  DocScore doc_score(DocId doc, uint32_t term_freq) const {
    return DocScore(weight_, fieldnorms_.id_at(doc), term_freq);
  }

  // Calls `visit(doc, DocScore)` with the current document and each one
  // after it below `horizon`, a postings block at a time, then stands on
  // the first document at or past `horizon` and returns it.
  // REQUIRES: horizon <= DOC_SET_END.
  template <class Visit>
  DocId for_each_below(DocId horizon, Visit&& visit) {
    return postings_.for_each_below(horizon, [&](DocId doc, uint32_t term_freq) {
      visit(doc, DocScore(weight_, fieldnorms_.id_at(doc), term_freq));
    });
  }

 private:
  postings::SegmentPostings postings_;     // the term's documents
  fieldnorm::FieldNormReader fieldnorms_;  // their field lengths
  scoring::Bm25Weight weight_;             // boost applied
  bool stored_maxima_apply_;               // the segment's block maxima bound these scores
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_TERM_SCORER_H_
