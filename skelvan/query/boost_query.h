// BoostQuery: the scores of another query multiplied by a constant. Without
// scoring the boost means nothing, and the weight is the inner query's own.
#ifndef SKELVAN_QUERY_BOOST_QUERY_H_
#define SKELVAN_QUERY_BOOST_QUERY_H_

#include <memory>
#include <string>

#include "skelvan/query/query.h"
#include "skelvan/query/weight.h"

namespace skelvan::query {

class BoostQuery final : public Query {
 public:
  BoostQuery(std::unique_ptr<Query> query, Score boost) : query_(std::move(query)), boost_(boost) {}

  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<BoostQuery>(query_->box_clone(), boost_);
  }
  // "Boost(query={inner debug text}, boost={boost})", the boost in its
  // shortest form (3, 2.5).
  std::string debug_string() const override;
  // The inner weight, wrapped in a BoostWeight when scoring is enabled.
  SkelvanResult<std::unique_ptr<Weight>> weight(const ScoringContext& context) const override;
  void query_terms(const TermVisitor& visitor) const override { query_->query_terms(visitor); }

  const Query& query() const { return *query_; }
  Score boost() const { return boost_; }

 private:
  std::unique_ptr<Query> query_;  // the boosted query
  Score boost_;                   // its factor
};

class BoostWeight final : public Weight {
 public:
  BoostWeight(std::unique_ptr<Weight> weight, Score boost)
      : weight_(std::move(weight)), boost_(boost) {}

  // The inner scorer with boost times this weight's boost.
  SkelvanResult<std::unique_ptr<Scorer>> scorer(const core::SegmentReader& reader,
                                                Score boost) const override;
  // "Boost x{boost} of ..." over the inner explanation.
  SkelvanResult<Explanation> explain(const core::SegmentReader& reader, DocId doc) const override;
  SkelvanResult<uint32_t> count(const core::SegmentReader& reader) const override {
    return weight_->count(reader);
  }
  // The inner bound with boost times this weight's boost, as the scorer.
  Score score_bound(const core::SegmentReader& reader, Score boost) const override {
    return weight_->score_bound(reader, boost * boost_);
  }
  Score postings_score_bound(const core::SegmentReader& reader, Score boost) const override {
    return weight_->postings_score_bound(reader, boost * boost_);
  }
  void add_doc_score_bounds(const core::SegmentReader& reader, Score boost, DocScoreBounds& bounds,
                            DocBoundRole role) const override {
    weight_->add_doc_score_bounds(reader, boost * boost_, bounds, role);
  }
  SkelvanResult<bool> matches_nothing_in(const core::SegmentReader& reader) const override {
    return weight_->matches_nothing_in(reader);
  }

 private:
  std::unique_ptr<Weight> weight_;  // the boosted query's
  Score boost_;                     // its factor
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_BOOST_QUERY_H_
