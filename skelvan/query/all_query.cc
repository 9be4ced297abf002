/*
 * Matches every document at one constant score: the query yields a weight without state, which
 * takes only max_doc from a segment to size the scorer, choose the bound and check explain's
 * document.
 */
#include "skelvan/query/all_query.h"

#include "skelvan/query/all_scorer.h"
#include "skelvan/query/boost_scorer.h"

namespace skelvan::query {

SkelvanResult<std::unique_ptr<Weight>> AllQuery::weight(const ScoringContext& context) const {
  (void)context;
  return std::make_unique<AllWeight>();
}

SkelvanResult<std::unique_ptr<Scorer>> AllWeight::scorer(const core::SegmentReader& reader,
                                                         Score boost) const {
  return std::make_unique<BoostScorer<AllScorer>>(AllScorer(reader.max_doc()), boost);
}

Score AllWeight::score_bound(const core::SegmentReader& reader, Score boost) const {
  if (reader.max_doc() == 0) return kNoMatchBound;
  // Each document's score 1 times the boost, as the boosted scorer takes it.
  return 1.0f * boost;
}

SkelvanResult<Explanation> AllWeight::explain(const core::SegmentReader& reader, DocId doc) const {
  // Ids stop at max_doc - 1: with max_doc 5, doc 4 is explained and doc 5 refused.
  if (doc >= reader.max_doc()) return std::unexpected(does_not_match(doc));
  return Explanation("AllQuery", 1.0f);
}

}  // namespace skelvan::query
