// EmptyQuery: matches nothing.
#ifndef SKELVAN_QUERY_EMPTY_QUERY_H_
#define SKELVAN_QUERY_EMPTY_QUERY_H_

#include <memory>
#include <string>

#include "skelvan/query/query.h"
#include "skelvan/query/weight.h"

namespace skelvan::query {

// Holds no state, so one instance is as good as another.
class EmptyQuery final : public Query {
 public:
  // With nothing to copy, a newly made query is a full clone.
  std::unique_ptr<Query> box_clone() const override { return std::make_unique<EmptyQuery>(); }
  // "EmptyQuery".
  std::string debug_string() const override { return "EmptyQuery"; }
  SkelvanResult<std::unique_ptr<Weight>> weight(const ScoringContext& context) const override;
  // 0, without building a weight.
  SkelvanResult<uint64_t> count(const core::Searcher& searcher) const override {
    (void)searcher;
    // The searcher is not consulted, so the result is the same for an index of any size.
    return 0;
  }
};

// Stateless like the query, and its answers do not depend on the segment passed in.
class EmptyWeight final : public Weight {
 public:
  // The boost has no effect, since EmptyScorer has no document to score.
  SkelvanResult<std::unique_ptr<Scorer>> scorer(const core::SegmentReader& reader,
                                                Score boost) const override;
  // Always "Document #({doc}) does not match".
  SkelvanResult<Explanation> explain(const core::SegmentReader& reader, DocId doc) const override;
  SkelvanResult<uint32_t> count(const core::SegmentReader& reader) const override;
  // Succeeds without ever calling back.
  SkelvanResult<void> for_each(const core::SegmentReader& reader,
                               const DocScoreCallback& callback) const override;
  // One call, with an empty batch.
  SkelvanResult<void> for_each_no_score(const core::SegmentReader& reader,
                                        const DocBatchCallback& callback) const override;
  SkelvanResult<void> for_each_pruning(Score threshold, const core::SegmentReader& reader,
                                       const PruningCallback& callback) const override;
  Score score_bound(const core::SegmentReader& /*reader*/, Score /*boost*/) const override {
    // Not 0, which would be a bound on real matches: as a required part in DocScoreBounds, this
    // value makes the whole bound kNoMatchBound, even beside a part scoring 4.
    return kNoMatchBound;
  }
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_EMPTY_QUERY_H_
