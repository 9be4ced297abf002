// Top hits for the query tests, taken with the search's own top-documents
// collector: one segment's best hits through its pruning walk or with every
// document scored, and a weight that counts the documents its pruning walk
// offers.
#ifndef SKELVAN_QUERY_TEST_TOP_K_H_
#define SKELVAN_QUERY_TEST_TOP_K_H_

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "skelvan/collector/collector.h"
#include "skelvan/collector/top_docs.h"
#include "skelvan/core/segment_reader.h"
#include "skelvan/query/weight.h"

namespace skelvan::query::testing {

inline constexpr Score kLowestScore = std::numeric_limits<Score>::lowest();

struct Hit {
  Score score;
  DocId doc;
  friend bool operator==(const Hit&, const Hit&) = default;
};

// Best first; among equal scores the lower document first.
inline void sort_hits(std::vector<Hit>& hits) {
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return a.score != b.score ? a.score > b.score : a.doc < b.doc;
  });
}

// The best `limit` live hits of `weight` in `reader`'s segment, best first:
// TopDocs' pruning walk, or without `prune` its walk inside a tuple, where
// every document is scored.
inline SkelvanResult<std::vector<Hit>> segment_top(const Weight& weight,
                                                   const core::SegmentReader& reader, size_t limit,
                                                   bool prune = true) {
  const auto top_docs = collector::TopDocs::with_limit(limit);
  auto fruit = prune ? top_docs.collect_segment(weight, 0, reader)
                     : collector::default_collect_segment(top_docs, weight, 0, reader);
  if (!fruit) return std::unexpected(std::move(fruit.error()));
  std::vector<Hit> hits;
  for (const auto& [score, address] : *fruit) hits.push_back({score, address.doc_id});
  // The walk inside a tuple leaves its hits in no order.
  sort_hits(hits);
  return hits;
}

// `inner`, counting the documents its pruning walk offers.
class OfferCountingWeight final : public Weight {
 public:
  explicit OfferCountingWeight(const Weight& inner) : inner_(inner) {}

  SkelvanResult<std::unique_ptr<Scorer>> scorer(const core::SegmentReader& reader,
                                                Score boost) const override {
    return inner_.scorer(reader, boost);
  }
  SkelvanResult<Explanation> explain(const core::SegmentReader& reader, DocId doc) const override {
    return inner_.explain(reader, doc);
  }
  SkelvanResult<void> for_each_pruning(Score threshold, const core::SegmentReader& reader,
                                       const PruningCallback& callback) const override {
    return inner_.for_each_pruning(threshold, reader, [&](DocId doc, Score score) {
      ++offered_;
      return callback(doc, score);
    });
  }

  // The documents offered so far.
  size_t offered() const { return offered_; }

 private:
  const Weight& inner_;
  mutable size_t offered_ = 0;  // a test's single thread only
};

}  // namespace skelvan::query::testing

#endif  // SKELVAN_QUERY_TEST_TOP_K_H_
