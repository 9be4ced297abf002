// Running a search: one query over every segment of a searcher, its
// matching documents handed to a collector.
//
// These are free functions rather than methods of the Searcher because the
// searcher lives in the core layer, below the queries and the collectors
// that a search needs; the searcher stays the immutable snapshot it is.
#ifndef SKELVAN_COLLECTOR_SEARCH_H_
#define SKELVAN_COLLECTOR_SEARCH_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "skelvan/collector/collector.h"
#include "skelvan/core/searcher.h"
#include "skelvan/core/segment_reader.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/query/query.h"
#include "skelvan/query/scoring_context.h"
#include "skelvan/scoring/bm25_statistics_provider.h"

namespace skelvan::collector {

// `collector`'s fruit for `query` over every segment of `searcher`, BM25
// statistics read from `statistics` when the collector needs scores. The
// weight is built once; the segments are walked by the index's executor
// (on the calling thread, in segment order, for every index the program
// opens) and their fruits merged once, in segment order; the collector's
// search state (begin_search) is made once and shared by the segments'
// walks. The first error (the weight's, a segment's, the merge's) ends the
// search and is returned: no partial result.
template <Collector C>
SkelvanResult<typename C::Fruit> search_with_statistics_provider(
    const core::Searcher& searcher, const query::Query& query, const C& collector,
    const scoring::Bm25StatisticsProvider& statistics) {
  const query::ScoringContext context =
      collector.needs_scoring() ? query::ScoringContext::enabled(searcher, statistics)
                                : query::ScoringContext::disabled_from_searcher(searcher);
  SkelvanResult<std::unique_ptr<query::Weight>> weight = query.weight(context);
  if (!weight) return std::unexpected(std::move(weight.error()));
  const std::span<const core::SegmentReader> readers = searcher.segment_readers();
  auto state = begin_search(collector);
  auto fruits = searcher.index().search_executor().map(
      [&](const core::SegmentReader& reader) {
        const auto ordinal = static_cast<uint32_t>(&reader - readers.data());
        return collect_segment(collector, **weight, ordinal, reader, state);
      },
      readers);
  if (!fruits) return std::unexpected(std::move(fruits.error()));
  return collector.merge_fruits(std::move(*fruits));
}

// The search with the searcher itself as the statistics provider, as every
// search of the program runs.
template <Collector C>
SkelvanResult<typename C::Fruit> search(const core::Searcher& searcher, const query::Query& query,
                                        const C& collector) {
  return search_with_statistics_provider(searcher, query, collector, searcher);
}

}  // namespace skelvan::collector

#endif  // SKELVAN_COLLECTOR_SEARCH_H_
