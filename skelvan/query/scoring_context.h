// ScoringContext: what a query is bound to when its weight is built: a
// searcher and the statistics BM25 scores come from when the search wants
// scores, or a schema alone (and perhaps the searcher) when it does not.
//
// A context borrows what it refers to; it lives only while weights are
// built.
#ifndef SKELVAN_QUERY_SCORING_CONTEXT_H_
#define SKELVAN_QUERY_SCORING_CONTEXT_H_

#include "skelvan/core/searcher.h"
#include "skelvan/schema/schema.h"
#include "skelvan/scoring/bm25_statistics_provider.h"

namespace skelvan::query {

class ScoringContext {
 public:
  // Scores wanted, with statistics from `statistics` (the searcher itself
  // in every search the program runs).
  static ScoringContext enabled(const core::Searcher& searcher,
                                const scoring::Bm25StatisticsProvider& statistics) {
    return ScoringContext(searcher.schema(), &searcher, &statistics);
  }
  // No scores: a count, or a collector that only wants the documents.
  static ScoringContext disabled_from_searcher(const core::Searcher& searcher) {
    return ScoringContext(searcher.schema(), &searcher, nullptr);
  }
  // No scores and no searcher: deleting the documents of a term.
  static ScoringContext disabled_from_schema(const schema::Schema& schema) {
    return ScoringContext(schema, nullptr, nullptr);
  }
  // No scores for a part of `search` whose scores nobody reads (an excluded
  // clause): its weight needs no statistics. The part still belongs to a
  // search that scores, which a query choosing its terms by their scores
  // (more-like-this) may ask.
  static ScoringContext documents_only(const ScoringContext& search) {
    ScoringContext context(*search.schema_, search.searcher_, nullptr);
    context.within_scored_search_ = search.is_scoring_enabled() || search.within_scored_search_;
    return context;
  }

  bool is_scoring_enabled() const { return statistics_ != nullptr; }
  // Scoring enabled, or a documents_only part of a search that scores.
  bool within_scored_search() const { return is_scoring_enabled() || within_scored_search_; }
  const schema::Schema& schema() const { return *schema_; }
  // Null without a searcher.
  const core::Searcher* searcher() const { return searcher_; }
  // Null when scoring is disabled.
  const scoring::Bm25StatisticsProvider* statistics() const { return statistics_; }

 private:
  ScoringContext(const schema::Schema& schema, const core::Searcher* searcher,
                 const scoring::Bm25StatisticsProvider* statistics)
      : schema_(&schema), searcher_(searcher), statistics_(statistics) {}

  const schema::Schema* schema_;                       // the searcher's, or the given one
  const core::Searcher* searcher_;                     // may be null when disabled
  const scoring::Bm25StatisticsProvider* statistics_;  // null when disabled
  bool within_scored_search_ = false;  // a documents_only part of a search that scores
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_SCORING_CONTEXT_H_
