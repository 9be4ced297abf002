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
//     using Child = MySegmentCollector;     // collect(doc, score), harvest()
//     SkelvanResult<Child> for_segment(uint32_t ordinal,
//                                      const core::SegmentReader& reader) const;
//     bool needs_scoring() const;
//     SkelvanResult<Fruit> merge_fruits(std::vector<Child::Fruit> fruits) const;
//     // optional: its own walk of a segment (TopDocs prunes there)
//     SkelvanResult<Child::Fruit> collect_segment(const query::Weight&, uint32_t ordinal,
//                                                 const core::SegmentReader&) const;
//   };
//
// The collector is shared by reference between the segments of a search,
// so its const operations must be safe to call from several threads; each
// child belongs to one segment's walk.
#ifndef SKELVAN_COLLECTOR_COLLECTOR_H_
#define SKELVAN_COLLECTOR_COLLECTOR_H_

#include <concepts>
#include <cstdint>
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
template <class S>
concept SegmentCollector = std::movable<S> && requires(S& child, DocId doc, Score score) {
  typename S::Fruit;
  child.collect(doc, score);
  { std::move(child).harvest() } -> std::same_as<typename S::Fruit>;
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
// matching document the segment's alive set (if any) marks live, scored
// through Weight::for_each when the collector needs scores, else in
// blocks through Weight::for_each_no_score with the score 0.0; then the
// harvest. The first error of the child's creation or of the walk is
// returned.
template <Collector C>
SkelvanResult<SegmentFruit<C>> default_collect_segment(const C& collector,
                                                       const query::Weight& weight,
                                                       uint32_t ordinal,
                                                       const core::SegmentReader& reader) {
  SkelvanResult<typename C::Child> child = collector.for_segment(ordinal, reader);
  if (!child) return std::unexpected(std::move(child.error()));
  const fastfield::AliveBitSet* alive = reader.alive_bitset();
  SkelvanResult<void> walked;
  if (collector.needs_scoring()) {
    if (alive != nullptr) {
      walked = weight.for_each(reader, [&](DocId doc, Score score) {
        if (alive->is_alive(doc)) child->collect(doc, score);
      });
    } else {
      walked = weight.for_each(reader, [&](DocId doc, Score score) { child->collect(doc, score); });
    }
  } else if (alive != nullptr) {
    walked = weight.for_each_no_score(reader, [&](std::span<const DocId> docs) {
      for (DocId doc : docs) {
        if (alive->is_alive(doc)) child->collect(doc, 0.0f);
      }
    });
  } else {
    walked = weight.for_each_no_score(reader, [&](std::span<const DocId> docs) {
      for (DocId doc : docs) child->collect(doc, 0.0f);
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

}  // namespace skelvan::collector

#endif  // SKELVAN_COLLECTOR_COLLECTOR_H_
