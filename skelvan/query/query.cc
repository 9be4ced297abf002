/*
 * Default bodies that run a query by building its weight afresh on every call, with scoring on to
 * explain one document and off to count; a weight that cannot be built ends the call before any
 * segment is touched.
 */
#include "skelvan/query/query.h"

namespace skelvan::query {

SkelvanResult<Explanation> Query::explain(const core::Searcher& searcher,
                                          DocAddress address) const {
  auto weight = this->weight(ScoringContext::enabled(searcher, searcher));
  if (!weight) return std::unexpected(std::move(weight.error()));
  return (*weight)->explain(searcher.segment_reader(address.segment_ord), address.doc_id);
}

SkelvanResult<uint64_t> Query::count(const core::Searcher& searcher) const {
  auto weight = this->weight(ScoringContext::disabled_from_searcher(searcher));
  if (!weight) return std::unexpected(std::move(weight.error()));
  uint64_t total = 0;
  for (const core::SegmentReader& reader : searcher.segment_readers()) {
    auto count = (*weight)->count(reader);
    // The total so far is dropped, so no partial count gets out.
    if (!count) return std::unexpected(std::move(count.error()));
    total += *count;
  }
  return total;
}

}  // namespace skelvan::query
