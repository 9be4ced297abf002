// PhraseWeight: a phrase query bound to one search: its terms, its slop and,
// when the search wants scores, the BM25 weight of the phrase (the terms'
// idfs summed).
//
// Every walk (count, for_each, for_each_no_score, for_each_pruning) runs on
// the concrete phrase scorer with boost 1.0; a segment that lacks one of the
// terms contributes nothing and is no error.
#ifndef SKELVAN_QUERY_PHRASE_WEIGHT_H_
#define SKELVAN_QUERY_PHRASE_WEIGHT_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "skelvan/core/term_info_table.h"
#include "skelvan/query/phrase_query.h"
#include "skelvan/query/phrase_scorer.h"
#include "skelvan/query/weight.h"
#include "skelvan/scoring/bm25_weight.h"

namespace skelvan::query {

class ScoringContext;

// The BM25 weight of a phrase's terms and, when the statistics came from
// the searcher itself, where each term lies in each of its segments.
struct PhraseBm25 {
  std::optional<scoring::Bm25Weight> weight;              // absent without scoring or when late
  std::shared_ptr<const core::TermInfoTable> term_infos;  // a term each, in phrase order; or null
  // A phrase with implied terms that matches in none of the searcher's
  // segments is not weighed: its weight is absent, and these statistics
  // weigh it late, should a reader of another searcher ask. Else null.
  std::shared_ptr<const core::FieldStatistics> late_statistics;
};

// What every phrase weight starts from: `field` must be a text or JSON field
// indexed with positions (else the schema error "Applied phrase query on
// field {:?}, which does not have positions indexed"); with scores wanted,
// the BM25 weight of the terms (their idfs summed), else none. The terms
// flagged in `implied` (empty: none) are recorded counted only: no scorer
// opens their postings; with such flags, a phrase that matches in none of
// the searcher's segments is left unweighed (late_statistics).
SkelvanResult<PhraseBm25> phrase_bm25(const ScoringContext& context, schema::Field field,
                                      const std::vector<PhraseTerm>& phrase_terms,
                                      const std::vector<bool>& implied = {});

// Each phrase term's postings in `reader`'s segment, with positions and
// the term's offset, in phrase order; none when the segment lacks one of
// them. The terms are found in `term_infos` when it covers the segment,
// else in the segment's dictionary. With `merge_repeats` (an exact
// phrase), a term repeated at its offset is opened once, as long as two
// postings remain: its copies would report the same positions, and an
// exact match's count is the same with one copy as with several.
// Errors: opening the field's inverted index, a term's postings.
SkelvanResult<std::optional<std::vector<PhraseScorer::OffsetPostings>>> phrase_postings(
    const core::SegmentReader& reader, const std::vector<PhraseTerm>& phrase_terms,
    const core::TermInfoTable* term_infos, bool merge_repeats);

// The members of the plain phrase scorer of `reader`'s segment
// (PhraseScorer::from_members): the postings of the terms not flagged in
// `implied` (empty: every term), opened as phrase_postings opens them
// (with implied terms, merged repeats may leave a single member), rarest
// first (equal document counts in phrase order), each shifted by the
// largest offset among them less its own. Implied terms are not looked up
// in the segment. Each cursor is opened where the scorer keeps it. Errors
// as phrase_postings'.
SkelvanResult<std::optional<std::vector<PostingsWithOffset>>> phrase_members(
    const core::SegmentReader& reader, const std::vector<PhraseTerm>& phrase_terms,
    const core::TermInfoTable* term_infos, bool merge_repeats,
    const std::vector<bool>& implied = {});

class PhraseWeight final : public Weight {
 public:
  // `phrase_terms` sorted by offset, as the query keeps them; `bm25` absent
  // when the search wants no scores.
  // `term_infos`, when given, holds the terms in phrase order. `implied`
  // flags the terms whose postings no match needs (see
  // PhraseQuery::new_with_implied_terms); empty when there are none.
  PhraseWeight(std::vector<PhraseTerm> phrase_terms, std::optional<scoring::Bm25Weight> bm25,
               uint32_t slop, std::shared_ptr<const core::TermInfoTable> term_infos = nullptr,
               std::vector<bool> implied = {})
      : PhraseWeight(std::make_shared<const std::vector<PhraseTerm>>(std::move(phrase_terms)),
                     std::move(bm25), slop, std::move(term_infos),
                     std::make_shared<const std::vector<bool>>(std::move(implied))) {}
  // The same, sharing the query's terms and flags. REQUIRES: both non-null.
  // With `late_statistics` (PhraseBm25's), `bm25` is absent and the phrase
  // is weighed from them only where a reader `term_infos` does not cover
  // asks.
  PhraseWeight(std::shared_ptr<const std::vector<PhraseTerm>> phrase_terms,
               std::optional<scoring::Bm25Weight> bm25, uint32_t slop,
               std::shared_ptr<const core::TermInfoTable> term_infos,
               std::shared_ptr<const std::vector<bool>> implied,
               std::shared_ptr<const core::FieldStatistics> late_statistics = nullptr);

  // The phrase scorer of `reader`'s segment, or none when the segment lacks
  // one of the terms. Errors: opening the field's inverted index, its field
  // norms (when scoring), or a term's postings.
  SkelvanResult<std::optional<PhraseScorer>> phrase_scorer(const core::SegmentReader& reader,
                                                           Score boost) const;

  // The phrase scorer boxed, or an EmptyScorer when a term is absent.
  SkelvanResult<std::unique_ptr<Scorer>> scorer(const core::SegmentReader& reader,
                                                Score boost) const override;
  // "Phrase Scorer" with the score and, when scoring, the BM25 explanation
  // of the document's phrase count.
  SkelvanResult<Explanation> explain(const core::SegmentReader& reader, DocId doc) const override;
  SkelvanResult<uint32_t> count(const core::SegmentReader& reader) const override;
  SkelvanResult<void> for_each(const core::SegmentReader& reader,
                               const DocScoreCallback& callback) const override;
  SkelvanResult<void> for_each_no_score(const core::SegmentReader& reader,
                                        const DocBatchCallback& callback) const override;
  SkelvanResult<void> for_each_pruning(Score threshold, const core::SegmentReader& reader,
                                       const PruningCallback& callback) const override;
  // The boosted BM25 weight of the phrase; kNoMatchBound where the
  // recorded lookups show the segment lacks a term the scorer would open;
  // +infinity without scoring.
  Score score_bound(const core::SegmentReader& reader, Score boost) const override;
  // An exact phrase never occurs in a document more often than its rarest
  // term: that term's bound under the phrase's weight, as the scorer
  // bounds itself (PhraseScorer::score_bound), without the other terms'
  // postings.
  Score postings_score_bound(const core::SegmentReader& reader, Score boost) const override;
  // Without a slop, the phrase occurs only in documents its rarest term
  // holds, and no more often there than that term: where that term has a
  // single block, its documents are listed, each bounded by the phrase
  // weight at its length and the term's frequency (PhraseCeilings);
  // elsewhere postings_score_bound for every document.
  void add_doc_score_bounds(const core::SegmentReader& reader, Score boost, DocScoreBounds& bounds,
                            DocBoundRole role) const override;
  // True where the recorded lookups show the segment lacks a term the
  // scorer would open, once what phrase_scorer() opens before it looks
  // (the field norms when scoring, the field's inverted index) has opened:
  // leaving the scorer out hides no damage.
  SkelvanResult<bool> matches_nothing_in(const core::SegmentReader& reader) const override;

  const std::vector<PhraseTerm>& phrase_terms() const { return *phrase_terms_; }
  // The unboosted weight, absent without scoring; a phrase left unweighed
  // is weighed here on first asking (absent if its statistics fail).
  const std::optional<scoring::Bm25Weight>& bm25() const;
  uint32_t slop() const { return slop_; }

 private:
  // The weight of a phrase left unweighed, worked out once when first
  // needed; shared by the weight's copies and the threads that search.
  struct LateBm25 {
    std::shared_ptr<const core::FieldStatistics> statistics;  // the searcher's, kept
    std::once_flag once;                                      // guards the two below
    std::optional<scoring::Bm25Weight> weight;                // once worked out
    std::optional<SkelvanError> error;                        // or why it could not be
  };

  // Whether the search wants scores.
  bool scores() const { return bm25_.has_value() || late_ != nullptr; }
  // The term info of the rarest term the scorer reads in `reader`'s segment
  // (the first of equals in phrase order), from the recorded lookups; none
  // where they do not cover the segment or it lacks a term.
  std::optional<termdict::TermInfo> rarest_recorded(const core::SegmentReader& reader) const;
  // The rarest term's postings, with the field's norms and the boosted
  // weight, where they bound the phrase in `reader`'s segment: no slop,
  // `known` (score_bound) finite and above zero, and that term in a single
  // block. None otherwise, the bound staying `known`.
  struct RarestBlock {
    postings::SegmentPostings postings;
    fieldnorm::FieldNormReader norms;
    scoring::Bm25Weight weight;
  };
  std::optional<RarestBlock> rarest_block(const core::SegmentReader& reader, Score known,
                                          Score boost) const;
  // The unboosted weight, worked out if late; null without scoring.
  SkelvanResult<const scoring::Bm25Weight*> unboosted() const;

  std::shared_ptr<const std::vector<PhraseTerm>> phrase_terms_;  // the query's, by offset
  std::optional<scoring::Bm25Weight> bm25_;                // unboosted; absent without scoring
  uint32_t slop_;                                          // the displacement allowed
  std::shared_ptr<const core::TermInfoTable> term_infos_;  // the terms' lookups, or null
  std::shared_ptr<const std::vector<bool>> implied_;       // per term: needs no postings; or empty
  std::shared_ptr<LateBm25> late_;                         // a phrase left unweighed; or null
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_PHRASE_WEIGHT_H_
