// BooleanWeight: the weight of clauses joined by their occurs. For each
// segment it builds its clauses' scorers and joins them: optional clauses
// in a union, required ones in an intersection, required with optional in
// a required-optional scorer, and excluded clauses taken away from the
// result by an exclusion (those that match nothing in the segment left
// out).
//
// A top-k search over optional term clauses alone (two or more, each
// reading term frequencies) skips whole blocks with block_wand instead of
// walking the union.
//
// C is the ScoreCombiner of the unions and of the required-optional scorer:
// SumWithCoordsCombiner for a boolean query, DoNothingCombiner where scores
// do not matter (a term set). Without scoring every join combines with
// DoNothingCombiner, so every walk gives the scores scorer() gives.
// Read-only once built; any number of segment searches may use it at once.
#ifndef SKELVAN_QUERY_BOOLEAN_WEIGHT_H_
#define SKELVAN_QUERY_BOOLEAN_WEIGHT_H_

#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "skelvan/query/score_combiner.h"
#include "skelvan/query/term_scorer.h"
#include "skelvan/query/weight.h"
#include "skelvan/query_grammar/occur.h"

namespace skelvan::query {

// What the clauses of one segment join into: term scorers that block_wand
// may prune over (two or more, all reading term frequencies), or one
// scorer.
using SpecializedScorer = std::variant<std::vector<TermScorer>, std::unique_ptr<Scorer>>;

template <ScoreCombiner C>
class BooleanWeight final : public Weight {
 public:
  using ClauseWeight = std::pair<query_grammar::Occur, std::unique_ptr<Weight>>;

  BooleanWeight(std::vector<ClauseWeight> clause_weights, bool scoring_enabled)
      : clause_weights_(std::move(clause_weights)), scoring_enabled_(scoring_enabled) {}

  // No clauses, or a single excluded one: an EmptyScorer. A single other
  // clause: that clause's own scorer, unwrapped. Otherwise the joined
  // scorer; every clause gets `boost`, the join adds none of its own.
  SkelvanResult<std::unique_ptr<Scorer>> scorer(const core::SegmentReader& reader,
                                                Score boost) const override;

  // With scoring, "BooleanClause. sum of ..." valued at the document's
  // score, with the explanations of the clauses (not excluded ones) that
  // match it, in clause order; without, "BooleanQuery with no scoring"
  // valued 1.0. InvalidArgument "Document #({doc}) does not match" when the
  // query does not match it.
  SkelvanResult<Explanation> explain(const core::SegmentReader& reader, DocId doc) const override;

  SkelvanResult<void> for_each(const core::SegmentReader& reader,
                               const DocScoreCallback& callback) const override;
  // The joined scorer's windows handed over whole where it holds a union;
  // otherwise its documents gathered into blocks.
  SkelvanResult<void> for_each_block(const core::SegmentReader& reader,
                                     const DocScoreBlockCallback& callback) const override;
  SkelvanResult<void> for_each_no_score(const core::SegmentReader& reader,
                                        const DocBatchCallback& callback) const override;
  // block_wand over optional term clauses; otherwise every document of the
  // joined scorer scoring strictly above the threshold.
  SkelvanResult<void> for_each_pruning(Score threshold, const core::SegmentReader& reader,
                                       const PruningCallback& callback) const override;
  // With summed scores, the sum of the bounds of the clauses that can
  // match, an optional one's taken at least 0 (widened past the roundings
  // of the scores' own sum), or
  // kNoMatchBound when a required clause cannot match or no clause can;
  // excluded clauses add nothing. +infinity without scoring.
  Score score_bound(const core::SegmentReader& reader, Score boost) const override;
  // The same sum over the clauses' postings_score_bound.
  Score postings_score_bound(const core::SegmentReader& reader, Score boost) const override;
  // With summed scores, each clause's documents: required clauses as
  // required (nested conjunctions flatten), optional ones as a required
  // group when no clause is required, else as score only; excluded clauses
  // add nothing. Unbounded without scoring, as score_bound.
  void add_doc_score_bounds(const core::SegmentReader& reader, Score boost, DocScoreBounds& bounds,
                            DocBoundRole role) const override;

  // The joined scorer of the clauses over `reader`'s segment, its unions
  // and required-optional scorer combining with U: term scorers only when
  // every clause is an optional term clause (two or more) reading term
  // frequencies; an EmptyScorer for none or only excluded clauses. With
  // `for_pruned_walk`, a summing union that is the whole scorer may stand
  // on an excluded document until its pruned walk (for_each_above) starts.
  template <ScoreCombiner U>
  SkelvanResult<SpecializedScorer> complex_scorer(const core::SegmentReader& reader, Score boost,
                                                  bool for_pruned_walk = false) const;

  const std::vector<ClauseWeight>& clause_weights() const { return clause_weights_; }
  bool scoring_enabled() const { return scoring_enabled_; }

 private:
  // score_bound over each clause's bound_of(weight).
  template <class BoundOf>
  Score combined_bound(BoundOf&& bound_of) const;

  // complex_scorer as one boxed scorer.
  template <ScoreCombiner U>
  SkelvanResult<std::unique_ptr<Scorer>> boxed_scorer(const core::SegmentReader& reader,
                                                      Score boost) const;

  std::vector<ClauseWeight> clause_weights_;  // one per clause, in clause order
  bool scoring_enabled_;                      // from the scoring context
};

// The two instances.
extern template class BooleanWeight<SumWithCoordsCombiner>;
extern template class BooleanWeight<DoNothingCombiner>;

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_BOOLEAN_WEIGHT_H_
