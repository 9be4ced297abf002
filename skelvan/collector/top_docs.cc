#include "skelvan/collector/top_docs.h"

#include <limits>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::collector {
namespace {

// What the weight is given while the buffer has no threshold yet.
constexpr Score kLowestScore = std::numeric_limits<Score>::lowest();

ScoredAddresses to_addresses(std::vector<ComparableDoc<DocId>> hits, uint32_t segment_ordinal) {
  ScoredAddresses out;
  out.reserve(hits.size());
  for (const ComparableDoc<DocId>& hit : hits) {
    out.emplace_back(hit.score, DocAddress{segment_ordinal, hit.doc});
  }
  return out;
}

}  // namespace

ScoredAddresses TopScoreSegmentCollector::harvest() && {
  // Left unsorted: the merge ranks every segment's hits together, and a
  // search walks dozens of segments for one sort of its result.
  return to_addresses(std::move(top_n_).into_vec(), segment_ordinal_);
}

TopDocs TopDocs::with_limit(size_t limit) {
  SKELVAN_CHECK(limit > 0, "Limit must be strictly greater than 0.");
  return TopDocs(limit);
}

SkelvanResult<TopScoreSegmentCollector> TopDocs::for_segment(
    uint32_t ordinal, const core::SegmentReader& /*reader*/) const {
  return TopScoreSegmentCollector(limit_, ordinal);
}

SkelvanResult<ScoredAddresses> TopDocs::merge_fruits(
    std::vector<ScoredAddresses> segment_fruits) const {
  TopNComputer<DocAddress> top_n(limit_);
  for (const ScoredAddresses& fruit : segment_fruits) {
    for (const auto& [score, address] : fruit) top_n.push(score, address);
  }
  ScoredAddresses out;
  std::vector<ComparableDoc<DocAddress>> best = std::move(top_n).into_sorted_vec();
  out.reserve(best.size());
  for (const ComparableDoc<DocAddress>& hit : best) out.emplace_back(hit.score, hit.doc);
  return out;
}

SkelvanResult<ScoredAddresses> TopDocs::collect_segment(const query::Weight& weight,
                                                        uint32_t ordinal,
                                                        const core::SegmentReader& reader) const {
  TopNComputer<DocId> top_n(limit_);
  SkelvanResult<void> walked;
  if (const fastfield::AliveBitSet* alive = reader.alive_bitset()) {
    // A deleted document is no news: the weight keeps the threshold it had.
    Score last_threshold = kLowestScore;
    walked = weight.for_each_pruning(kLowestScore, reader, [&](DocId doc, Score score) {
      if (alive->is_deleted(doc)) return last_threshold;
      top_n.push(score, doc);
      last_threshold = top_n.threshold().value_or(kLowestScore);
      return last_threshold;
    });
  } else {
    walked = weight.for_each_pruning(kLowestScore, reader, [&](DocId doc, Score score) {
      top_n.push(score, doc);
      return top_n.threshold().value_or(kLowestScore);
    });
  }
  if (!walked) return std::unexpected(std::move(walked.error()));
  // A document scoring exactly the threshold is never offered, and needs
  // not be: it ranks after the dropped candidate of that score (a smaller
  // id), which already had `limit` better ones.
  return to_addresses(std::move(top_n).into_sorted_vec(), ordinal);
}

}  // namespace skelvan::collector
