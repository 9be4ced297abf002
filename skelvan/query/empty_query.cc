/*
 * Answers for a query that matches nothing, reading neither the scoring context nor the segment.
 * The query makes a weight and the weight makes an EmptyScorer, but the counting and walking
 * methods return their result directly instead of driving that scorer. Of these methods only
 * explain returns an error, as there is no matching document to explain.
 */
#include "skelvan/query/empty_query.h"

#include "skelvan/query/empty_scorer.h"

namespace skelvan::query {

SkelvanResult<std::unique_ptr<Weight>> EmptyQuery::weight(const ScoringContext& context) const {
  (void)context;
  return std::make_unique<EmptyWeight>();
}

SkelvanResult<std::unique_ptr<Scorer>> EmptyWeight::scorer(const core::SegmentReader& reader,
                                                           Score boost) const {
  (void)reader;
  (void)boost;
  return std::make_unique<EmptyScorer>();
}

SkelvanResult<Explanation> EmptyWeight::explain(const core::SegmentReader& reader,
                                                DocId doc) const {
  (void)reader;
  return std::unexpected(does_not_match(doc));
}

SkelvanResult<uint32_t> EmptyWeight::count(const core::SegmentReader& reader) const {
  (void)reader;
  return 0;
}

SkelvanResult<void> EmptyWeight::for_each(const core::SegmentReader& reader,
                                          const DocScoreCallback& callback) const {
  (void)reader;
  (void)callback;
  return {};
}

SkelvanResult<void> EmptyWeight::for_each_no_score(const core::SegmentReader& reader,
                                                   const DocBatchCallback& callback) const {
  (void)reader;
  // Unlike the other two walks this one does call back, so a callback has to cope with a batch of
  // size 0.
  callback({});
  return {};
}

SkelvanResult<void> EmptyWeight::for_each_pruning(Score threshold,
                                                  const core::SegmentReader& reader,
                                                  const PruningCallback& callback) const {
  (void)threshold;
  (void)reader;
  (void)callback;
  return {};
}

}  // namespace skelvan::query
