// AllQuery: every document of every segment, scoring 1.0 (times any boost).
#ifndef SKELVAN_QUERY_ALL_QUERY_H_
#define SKELVAN_QUERY_ALL_QUERY_H_

#include <memory>
#include <string>

#include "skelvan/query/query.h"
#include "skelvan/query/weight.h"

namespace skelvan::query {

class AllQuery final : public Query {
 public:
  std::unique_ptr<Query> box_clone() const override { return std::make_unique<AllQuery>(); }
  // "AllQuery".
  std::string debug_string() const override { return "AllQuery"; }
  // The same weight whatever the context.
  SkelvanResult<std::unique_ptr<Weight>> weight(const ScoringContext& context) const override;
};

class AllWeight final : public Weight {
 public:
  // Documents 0 .. max_doc - 1, deleted ones included, each scoring the
  // boost.
  SkelvanResult<std::unique_ptr<Scorer>> scorer(const core::SegmentReader& reader,
                                                Score boost) const override;
  // "AllQuery" with value 1.0 for any document below max_doc.
  SkelvanResult<Explanation> explain(const core::SegmentReader& reader, DocId doc) const override;
  // The boost, every document's score; kNoMatchBound for a segment without
  // documents.
  Score score_bound(const core::SegmentReader& reader, Score boost) const override;
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_ALL_QUERY_H_
