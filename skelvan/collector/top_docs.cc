#include "skelvan/collector/top_docs.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::collector {
namespace {

// What the weight is given while the buffer has no threshold yet.
constexpr Score kLowestScore = std::numeric_limits<Score>::lowest();
// How near the floor must come to a segment's bound, as a fraction of it,
// before the bound is tightened from the segment's postings.
constexpr Score kPostingsBoundReach = 0.35f;

// The limit-th best score of the hits a segment's walk has kept so far,
// once `limit` hits scoring a number are known. The walk offers its
// documents in order, so a later one scoring at most this ranks after
// `limit` hits found before it: it can be left out from the limit-th hit
// on. The buffer's own threshold comes only at its first cut, after twice
// `limit` hits, and rises only at cuts; until a segment's walk has a
// threshold, it scores every document it drains in full.
class LimitThBest {
 public:
  explicit LimitThBest(size_t limit) : limit_(limit) { best_.reserve(limit); }

  void push(Score score) {
    // A not-a-number score ranks after every number: it is no one's
    // limit-th best.
    if (std::isnan(score)) return;
    if (best_.size() < limit_) {
      best_.push_back(score);
      std::push_heap(best_.begin(), best_.end(), std::greater<>());
      return;
    }
    if (!(score > best_.front())) return;
    std::pop_heap(best_.begin(), best_.end(), std::greater<>());
    best_.back() = score;
    std::push_heap(best_.begin(), best_.end(), std::greater<>());
  }

  std::optional<Score> get() const {
    if (best_.size() < limit_) return std::nullopt;
    return best_.front();
  }

 private:
  size_t limit_;
  std::vector<Score> best_;  // a min-heap of the best `limit_` scores pushed
};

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

Score ScoreFloor::threshold_for(uint32_t ordinal) const {
  std::lock_guard lock(mutex_);
  if (!floor_) return kLowestScore;
  const Score floor = floor_->doc.segment_ord < ordinal
                          ? floor_->score
                          : std::nextafter(floor_->score, -std::numeric_limits<Score>::infinity());
  // Never below where a walk of its own starts: a document scoring the
  // lowest score or less is offered by no walk.
  return std::max(floor, kLowestScore);
}

void ScoreFloor::add(const ScoredAddresses& hits) {
  std::lock_guard lock(mutex_);
  for (const auto& [score, address] : hits) best_.push_back({score, address});
  if (best_.size() < limit_) return;
  const auto last = best_.begin() + static_cast<std::ptrdiff_t>(limit_ - 1);
  place_nth_best(best_, limit_ - 1);
  best_.resize(limit_);
  // A not-a-number score ranks after every number: the limit-th best is
  // one only when fewer than `limit` hits score a number, and it would let
  // no document through.
  if (!std::isnan(last->score)) floor_ = *last;
}

std::optional<Score> ScoreFloor::doc_score_bound(const query::Weight& weight,
                                                 const core::SegmentReader& reader) {
  std::unique_lock lock(bounds_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  doc_bounds_.start(reader.max_doc());
  weight.add_doc_score_bounds(reader, 1.0f, doc_bounds_, query::DocBoundRole::kRequired);
  return doc_bounds_.finish();
}

SkelvanResult<ScoredAddresses> TopDocs::collect_segment(const query::Weight& weight,
                                                        uint32_t ordinal,
                                                        const core::SegmentReader& reader) const {
  ScoreFloor nothing_known(limit_);
  return collect_segment(weight, ordinal, reader, nothing_known);
}

SkelvanResult<ScoredAddresses> TopDocs::collect_segment(const query::Weight& weight,
                                                        uint32_t ordinal,
                                                        const core::SegmentReader& reader,
                                                        ScoreFloor& floor) const {
  const Score start = floor.threshold_for(ordinal);
  // A segment none of whose documents can score above where its walk
  // starts has no hit to give: its scorers are never built (a small
  // segment walked after the large ones, whose hits set a high floor).
  const Score bound = weight.score_bound(reader, 1.0f);
  if (start >= bound) return ScoredAddresses();
  // Reading the postings' maxima for a tighter bound pays only where the
  // floor already comes near the first bound: elsewhere it seldom leaves
  // the segment out, and the scorers then read the same postings again
  // (measured on the notes search mix).
  if (start > kLowestScore) {
    // Few documents hold a rare term, and summing each document's own parts
    // leaves out many segments that the sum of each part's best keeps; the
    // parts read no more than the postings' bound reads.
    std::optional<Score> tighter = floor.doc_score_bound(weight, reader);
    if (!tighter && start >= kPostingsBoundReach * bound) {
      tighter = weight.postings_score_bound(reader, 1.0f);
    }
    if (tighter && start >= *tighter) return ScoredAddresses();
  }
  TopNComputer<DocId> top_n(limit_);
  LimitThBest limit_th(limit_);
  // The weight is given the highest of the floor, the buffer's own
  // threshold and the limit-th best score so far, which start below any
  // floor.
  const auto threshold = [&] {
    return std::max({start, top_n.threshold().value_or(kLowestScore),
                     limit_th.get().value_or(kLowestScore)});
  };
  SkelvanResult<void> walked;
  if (const fastfield::AliveBitSet* alive = reader.alive_bitset()) {
    // A deleted document is no news: the weight keeps the threshold it had.
    Score last_threshold = start;
    walked = weight.for_each_pruning(start, reader, [&](DocId doc, Score score) {
      if (alive->is_deleted(doc)) return last_threshold;
      top_n.push(score, doc);
      limit_th.push(score);
      last_threshold = threshold();
      return last_threshold;
    });
  } else {
    walked = weight.for_each_pruning(start, reader, [&](DocId doc, Score score) {
      top_n.push(score, doc);
      limit_th.push(score);
      return threshold();
    });
  }
  if (!walked) return std::unexpected(std::move(walked.error()));
  // A document scoring exactly the threshold is never offered, and needs
  // not be: it ranks after the dropped candidate of that score (a smaller
  // id), which already had `limit` better ones, or after the floor's hit
  // of an earlier segment.
  ScoredAddresses hits = to_addresses(std::move(top_n).into_sorted_vec(), ordinal);
  floor.add(hits);
  return hits;
}

}  // namespace skelvan::collector
