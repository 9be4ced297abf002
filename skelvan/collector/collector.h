// Collector and SegmentCollector: what a search hands its matching
// documents to, and what it returns (best hits, a count, facet counts).
//
// A collector is used with static dispatch: its type names its result
// (`Fruit`) and its per-segment part (`Child`, a SegmentCollector with its
// own per-segment `Fruit`). A search asks the collector for one child per
// segment, feeds the child the segment's matching live documents in
// ascending order, harvests it, and merges the per-segment fruits in
// segment order:
//
//   struct MyCollector {
//     using Fruit = ...;
//     using Child = MySegmentCollector;     // collect(doc, score), harvest(),
//                                           // optional collect_block(docs, scores)
//     SkelvanResult<Child> for_segment(uint32_t ordinal,
//                                      const core::SegmentReader& reader) const;
//     bool needs_scoring() const;
//     SkelvanResult<Fruit> merge_fruits(std::vector<Child::Fruit> fruits) const;
//     // optional: its own walk of a segment (TopDocs prunes there)
//     SkelvanResult<Child::Fruit> collect_segment(const query::Weight&, uint32_t ordinal,
//                                                 const core::SegmentReader&) const;
//     // optional: what one search's segments tell each other, made once
//     // per search and handed to every segment's own walk
//     SearchState begin_search() const;
//     SkelvanResult<Child::Fruit> collect_segment(const query::Weight&, uint32_t ordinal,
//                                                 const core::SegmentReader&,
//                                                 SearchState&) const;
//   };
//
// The collector is shared by reference between the segments of a search,
// so its const operations must be safe to call from several threads; each
// child belongs to one segment's walk. So is a search's state: its
// segments may be walked in parallel and in any order.
#ifndef SKELVAN_COLLECTOR_COLLECTOR_H_
#define SKELVAN_COLLECTOR_COLLECTOR_H_

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/common/doc_id.h"
#include "skelvan/core/segment_reader.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/fastfield/alive_bitset.h"
#include "skelvan/query/weight.h"
#include "skelvan/scoring/score.h"

namespace skelvan::collector {

using scoring::Score;

// The per-segment part: `collect` takes one matching live document with its
// score (0.0 when the search does not score), in ascending order;
// `harvest` consumes the child and gives the segment's fruit.
//
// A child may also take a block of such documents at once,
// collect_block(docs, scores) with scores[i] the score of docs[i], which
// must leave it as collect on each in turn would: the search then pays one
// call per block, and the child's loop over the block runs without calls.
template <class S>
concept SegmentCollector = std::movable<S> && requires(S& child, DocId doc, Score score) {
  typename S::Fruit;
  child.collect(doc, score);
  { std::move(child).harvest() } -> std::same_as<typename S::Fruit>;
};

// Hands `child` a block of documents, ascending, with their scores: its own
// collect_block when it has one, else collect on each in order.
// REQUIRES: docs.size() == scores.size().
template <SegmentCollector S>
void collect_block(S& child, std::span<const DocId> docs, std::span<const Score> scores) {
  if constexpr (requires { child.collect_block(docs, scores); }) {
    child.collect_block(docs, scores);
  } else {
    for (size_t i = 0; i < docs.size(); ++i) child.collect(docs[i], scores[i]);
  }
}

// The live documents of blocks, with their scores, copied out of blocks
// that hold deleted ones.
class LiveBlockFilter {
 public:
  explicit LiveBlockFilter(const fastfield::AliveBitSet& alive) : alive_(alive) {}

  // Calls apply(docs, scores) with the live documents of the block and
  // their scores, unless it has none: the block itself when every document
  // is live, as deletes are rare.
  template <class Apply>
  void filter(std::span<const DocId> docs, std::span<const Score> scores, Apply&& apply) {
    if (docs.empty()) return;
    size_t first_deleted = 0;
    while (first_deleted < docs.size() && alive_.is_alive(docs[first_deleted])) ++first_deleted;
    if (first_deleted == docs.size()) {
      apply(docs, scores);
      return;
    }
    if (docs_.size() < docs.size()) {
      docs_.resize(docs.size());
      scores_.resize(docs.size());
    }
    std::copy_n(docs.begin(), first_deleted, docs_.begin());
    std::copy_n(scores.begin(), first_deleted, scores_.begin());
    size_t live = first_deleted;
    for (size_t i = first_deleted + 1; i < docs.size(); ++i) {
      docs_[live] = docs[i];
      scores_[live] = scores[i];
      live += alive_.is_alive(docs[i]) ? 1 : 0;
    }
    if (live != 0) {
      apply(std::span<const DocId>(docs_.data(), live), std::span<const Score>(scores_.data(), live));
    }
  }

 private:
  const fastfield::AliveBitSet& alive_;
  std::vector<DocId> docs_;    // the live documents of the block at hand
  std::vector<Score> scores_;  // their scores
};

template <class C>
concept Collector = SegmentCollector<typename C::Child> &&
    requires(const C& collector, uint32_t ordinal, const core::SegmentReader& reader,
             std::vector<typename C::Child::Fruit> fruits) {
  typename C::Fruit;
  { collector.for_segment(ordinal, reader) } -> std::same_as<SkelvanResult<typename C::Child>>;
  { collector.needs_scoring() } -> std::same_as<bool>;
  { collector.merge_fruits(std::move(fruits)) } -> std::same_as<SkelvanResult<typename C::Fruit>>;
};

// The fruit one segment gives for collector C.
template <Collector C>
using SegmentFruit = typename C::Child::Fruit;

// The default walk of one segment: a child from `for_segment`, fed every
// matching document the segment's alive set (if any) marks live, in blocks
// (collect_block above): scored through Weight::for_each_block when the
// collector needs scores, else through Weight::for_each_no_score with the
// score 0.0; then the harvest. The first error of the child's creation or
// of the walk is returned.
template <Collector C>
SkelvanResult<SegmentFruit<C>> default_collect_segment(const C& collector,
                                                       const query::Weight& weight,
                                                       uint32_t ordinal,
                                                       const core::SegmentReader& reader) {
  SkelvanResult<typename C::Child> child = collector.for_segment(ordinal, reader);
  if (!child) return std::unexpected(std::move(child.error()));
  const fastfield::AliveBitSet* alive = reader.alive_bitset();
  SkelvanResult<void> walked;
  const auto collect = [&](std::span<const DocId> docs, std::span<const Score> scores) {
    collect_block(*child, docs, scores);
  };
  if (collector.needs_scoring()) {
    if (alive != nullptr) {
      LiveBlockFilter live(*alive);
      walked = weight.for_each_block(
          reader, [&](std::span<const DocId> docs, std::span<const Score> scores) {
            live.filter(docs, scores, collect);
          });
    } else {
      walked = weight.for_each_block(reader, collect);
    }
  } else {
    // Batches hold at most kDocBufferLen documents; a longer one is taken
    // in pieces all the same.
    static constexpr std::array<Score, query::kDocBufferLen> kNoScores{};
    std::optional<LiveBlockFilter> live;
    if (alive != nullptr) live.emplace(*alive);
    walked = weight.for_each_no_score(reader, [&](std::span<const DocId> batch) {
      while (!batch.empty()) {
        const size_t n = std::min(batch.size(), kNoScores.size());
        const std::span<const DocId> docs = batch.first(n);
        const std::span<const Score> scores(kNoScores.data(), n);
        if (live) {
          live->filter(docs, scores, collect);
        } else {
          collect(docs, scores);
        }
        batch = batch.subspan(n);
      }
    });
  }
  if (!walked) return std::unexpected(std::move(walked.error()));
  return std::move(*child).harvest();
}

// One segment's fruit for `collector`: its own collect_segment when it has
// one, else the default walk.
template <Collector C>
SkelvanResult<SegmentFruit<C>> collect_segment(const C& collector, const query::Weight& weight,
                                               uint32_t ordinal,
                                               const core::SegmentReader& reader) {
  if constexpr (requires { collector.collect_segment(weight, ordinal, reader); }) {
    return collector.collect_segment(weight, ordinal, reader);
  } else {
    return default_collect_segment(collector, weight, ordinal, reader);
  }
}

// The state of a search for a collector that keeps none.
struct NoSearchState {};

// The state one search of `collector` shares between its segments: the
// collector's begin_search() when it has one, else NoSearchState.
template <Collector C>
auto begin_search(const C& collector) {
  if constexpr (requires { collector.begin_search(); }) {
    return collector.begin_search();
  } else {
    return NoSearchState{};
  }
}

// One segment's fruit for `collector` within a search whose state is
// `state`: the collector's walk that takes the state when it has one, else
// collect_segment above.
template <Collector C, class State>
SkelvanResult<SegmentFruit<C>> collect_segment(const C& collector, const query::Weight& weight,
                                               uint32_t ordinal, const core::SegmentReader& reader,
                                               State& state) {
  if constexpr (requires { collector.collect_segment(weight, ordinal, reader, state); }) {
    return collector.collect_segment(weight, ordinal, reader, state);
  } else {
    return collect_segment(collector, weight, ordinal, reader);
  }
}

}  // namespace skelvan::collector

#endif  // SKELVAN_COLLECTOR_COLLECTOR_H_
