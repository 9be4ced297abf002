/*
 * A boost travels down as a plain factor: weight() wraps the inner weight only when scores count,
 * and scorer() multiplies the factor into its argument.
 */
#include "skelvan/query/boost_query.h"

#include <fmt/format.h>

namespace skelvan::query {

std::string BoostQuery::debug_string() const {
  return fmt::format("Boost(query={}, boost={})", query_->debug_string(), boost_);
}

SkelvanResult<std::unique_ptr<Weight>> BoostQuery::weight(const ScoringContext& context) const {
  auto weight = query_->weight(context);
  if (!weight) return std::unexpected(std::move(weight.error()));
  if (!context.is_scoring_enabled()) return std::move(*weight);
  return std::make_unique<BoostWeight>(std::move(*weight), boost_);
}

SkelvanResult<std::unique_ptr<Scorer>> BoostWeight::scorer(const core::SegmentReader& reader,
                                                           Score boost) const {
  // With a caller's boost of 2 and a factor of 3, the inner scorer is built with 6.
  return weight_->scorer(reader, boost * boost_);
}

SkelvanResult<Explanation> BoostWeight::explain(const core::SegmentReader& reader,
                                                DocId doc) const {
  auto inner = weight_->explain(reader, doc);
  if (!inner) return std::unexpected(std::move(inner.error()));
  // explain() takes no boost, so the factor is applied here, before the move below gives the inner
  // explanation away.
  Explanation explanation(fmt::format("Boost x{} of ...", boost_), inner->value() * boost_);
  explanation.add_detail(std::move(*inner));
  return explanation;
}

}  // namespace skelvan::query
