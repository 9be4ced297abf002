// TopDocs: the best-scoring documents of a search, best first, at most
// `limit` of them; documents of equal score in address order (segment
// ordinal, then id).
//
// Alone, TopDocs walks each segment with the weight's pruning loop: the
// threshold of its candidate buffer goes back to the weight, which then
// offers only documents scoring strictly above it. A segment's walk starts
// from what the segments walked before it in the same search already hold
// (ScoreFloor), so that only a segment's documents that could still enter
// the result are scored in full. Inside a TupleCollector its child
// collects every matching live document instead.
#ifndef SKELVAN_COLLECTOR_TOP_DOCS_H_
#define SKELVAN_COLLECTOR_TOP_DOCS_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/collector/collector.h"
#include "skelvan/collector/top_n_computer.h"
#include "skelvan/core/segment_reader.h"
#include "skelvan/error/doc_address.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/query/doc_score_bounds.h"
#include "skelvan/query/weight.h"

namespace skelvan::collector {

// Hits, best first.
using ScoredAddresses = std::vector<std::pair<Score, DocAddress>>;

// The child of TopDocs for one segment: every document it is given is a
// candidate.
class TopScoreSegmentCollector {
 public:
  using Fruit = ScoredAddresses;

  TopScoreSegmentCollector(size_t limit, uint32_t segment_ordinal)
      : top_n_(limit), segment_ordinal_(segment_ordinal) {}

  void collect(DocId doc, Score score) { top_n_.push(score, doc); }
  void collect_block(std::span<const DocId> docs, std::span<const Score> scores) {
    top_n_.push_block(scores, docs);
  }
  // The segment's best `limit` hits, in no order (merge_fruits ranks them).
  Fruit harvest() &&;

 private:
  TopNComputer<DocId> top_n_;
  uint32_t segment_ordinal_;
};

// The best `limit` hits of the segments of one search walked so far, and
// the threshold they set for the others: a document ranking after the
// limit-th of them can never enter the result. Shared by the segments'
// walks of one search, which may run in parallel and in any order.
class ScoreFloor {
 public:
  // REQUIRES: limit >= 1.
  explicit ScoreFloor(size_t limit) : limit_(limit) {}

  // What the walk of segment `ordinal` may start its threshold from (it is
  // offered only documents scoring strictly above it): the lowest score
  // until `limit` hits scoring a number are known; then the limit-th best
  // score F when that hit lies in an earlier segment, as the segment's
  // documents of score F rank after it; else the float just below F, as
  // they rank before it.
  Score threshold_for(uint32_t ordinal) const;

  // Takes a walked segment's hits (live ones only) into the best `limit`.
  void add(const ScoredAddresses& hits);

  // The bound of `weight`'s scores in `reader`'s segment worked out
  // document by document (query::DocScoreBounds), in scratch the search
  // keeps for its segments; none while another segment's walk is using it.
  std::optional<Score> doc_score_bound(const query::Weight& weight,
                                       const core::SegmentReader& reader);

 private:
  size_t limit_;                                    // at least 1
  mutable std::mutex mutex_;                        // guards best_ and floor_
  std::vector<ComparableDoc<DocAddress>> best_;     // at most limit_, in no order
  std::optional<ComparableDoc<DocAddress>> floor_;  // the limit-th best, not NaN
  std::mutex bounds_mutex_;                         // guards doc_bounds_
  query::DocScoreBounds doc_bounds_;                // reused by each segment's bound
};

class TopDocs {
 public:
  using Fruit = ScoredAddresses;
  using Child = TopScoreSegmentCollector;

  // REQUIRES: limit >= 1; 0 stops the program with "Limit must be strictly
  // greater than 0.".
  static TopDocs with_limit(size_t limit);

  size_t limit() const { return limit_; }

  SkelvanResult<Child> for_segment(uint32_t ordinal, const core::SegmentReader& reader) const;
  bool needs_scoring() const { return true; }
  // The best `limit` of every segment's hits (each segment's in any
  // order), best first.
  SkelvanResult<Fruit> merge_fruits(std::vector<ScoredAddresses> segment_fruits) const;

  // A search's state: no hit known yet.
  ScoreFloor begin_search() const { return ScoreFloor(limit_); }

  // The segment's best `limit` live hits, best first, through the weight's
  // pruning loop; the weight's error is returned.
  SkelvanResult<ScoredAddresses> collect_segment(const query::Weight& weight, uint32_t ordinal,
                                                 const core::SegmentReader& reader) const;

  // As above, but within a search that has already walked other segments:
  // the walk starts from `floor`'s threshold, so the segment's documents
  // that rank after the best `limit` hits known are left out (its fruit
  // may then hold fewer than `limit` hits, and the merged result is the
  // same), and the segment's hits go into `floor` for the next. A segment
  // whose score bound (Weight::score_bound) the threshold already reaches
  // is not walked at all, nor, once a floor is known, one whose documents'
  // bounds (ScoreFloor::doc_score_bound) it reaches, nor, when those cannot
  // be had and the floor comes near the first bound, one whose postings'
  // bound (Weight::postings_score_bound) it reaches.
  SkelvanResult<ScoredAddresses> collect_segment(const query::Weight& weight, uint32_t ordinal,
                                                 const core::SegmentReader& reader,
                                                 ScoreFloor& floor) const;

 private:
  explicit TopDocs(size_t limit) : limit_(limit) {}

  size_t limit_;  // at least 1
};

}  // namespace skelvan::collector

#endif  // SKELVAN_COLLECTOR_TOP_DOCS_H_
