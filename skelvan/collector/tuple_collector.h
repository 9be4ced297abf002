// TupleCollector: several collectors run in one search, e.g. the best
// hits, their count and facet counts of the notes search:
//
//   TupleCollector collector(TopDocs::with_limit(200), Count());
//   auto [hits, count] = *search(searcher, query, collector);
//
// Its fruit is the tuple of the members' fruits. Every member sees every
// matching live document, scored when any member needs scores: the tuple
// walks each segment the default way, so a TopDocs member does not prune
// and a Count member counts all matches.
#ifndef SKELVAN_COLLECTOR_TUPLE_COLLECTOR_H_
#define SKELVAN_COLLECTOR_TUPLE_COLLECTOR_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "skelvan/collector/collector.h"

namespace skelvan::collector {

template <Collector... Cs>
class TupleCollector {
 public:
  using Fruit = std::tuple<typename Cs::Fruit...>;

  // The members' children, fed in member order.
  class Child {
   public:
    using Fruit = std::tuple<SegmentFruit<Cs>...>;

    explicit Child(std::tuple<typename Cs::Child...> members) : members_(std::move(members)) {}

    void collect(DocId doc, Score score) {
      std::apply([&](auto&... member) { (member.collect(doc, score), ...); }, members_);
    }
    // The whole block to each member in turn: members keep no state in
    // common, so each ends as if the documents had come one by one.
    void collect_block(std::span<const DocId> docs, std::span<const Score> scores) {
      std::apply([&](auto&... member) { (collector::collect_block(member, docs, scores), ...); },
                 members_);
    }
    // Each member's harvest, in member order.
    Fruit harvest() && {
      return std::apply([](auto&... member) { return Fruit{std::move(member).harvest()...}; },
                        members_);
    }

   private:
    std::tuple<typename Cs::Child...> members_;
  };

  explicit TupleCollector(Cs... members) : members_(std::move(members)...) {}

  // The members' children, made in member order; the first error is
  // returned.
  SkelvanResult<Child> for_segment(uint32_t ordinal, const core::SegmentReader& reader) const {
    return for_segment(ordinal, reader, std::index_sequence_for<Cs...>());
  }

  // Whether any member needs scores.
  bool needs_scoring() const {
    return std::apply([](const auto&... member) { return (member.needs_scoring() || ...); },
                      members_);
  }

  // Each member's merge of its own per-segment fruits (segment order kept),
  // in member order; the first error is returned.
  SkelvanResult<Fruit> merge_fruits(std::vector<typename Child::Fruit> fruits) const {
    return merge_fruits(std::move(fruits), std::index_sequence_for<Cs...>());
  }

  const std::tuple<Cs...>& members() const { return members_; }

 private:
  template <size_t... I>
  SkelvanResult<Child> for_segment(uint32_t ordinal, const core::SegmentReader& reader,
                                   std::index_sequence<I...>) const {
    std::tuple<std::optional<typename Cs::Child>...> made;
    std::optional<SkelvanError> error;
    const auto make = [&]<size_t J>(std::integral_constant<size_t, J>) {
      if (error) return;
      auto child = std::get<J>(members_).for_segment(ordinal, reader);
      if (child) {
        std::get<J>(made).emplace(std::move(*child));
      } else {
        error.emplace(std::move(child.error()));
      }
    };
    (make(std::integral_constant<size_t, I>()), ...);
    if (error) return std::unexpected(std::move(*error));
    return Child(std::tuple<typename Cs::Child...>(std::move(*std::get<I>(made))...));
  }

  template <size_t... I>
  SkelvanResult<Fruit> merge_fruits(std::vector<typename Child::Fruit> fruits,
                                    std::index_sequence<I...>) const {
    std::tuple<std::optional<typename Cs::Fruit>...> merged;
    std::optional<SkelvanError> error;
    const auto merge = [&]<size_t J>(std::integral_constant<size_t, J>) {
      if (error) return;
      std::vector<std::tuple_element_t<J, typename Child::Fruit>> own;
      own.reserve(fruits.size());
      for (typename Child::Fruit& fruit : fruits) own.push_back(std::move(std::get<J>(fruit)));
      auto result = std::get<J>(members_).merge_fruits(std::move(own));
      if (result) {
        std::get<J>(merged).emplace(std::move(*result));
      } else {
        error.emplace(std::move(result.error()));
      }
    };
    (merge(std::integral_constant<size_t, I>()), ...);
    if (error) return std::unexpected(std::move(*error));
    return Fruit(std::move(*std::get<I>(merged))...);
  }

  std::tuple<Cs...> members_;
};

}  // namespace skelvan::collector

#endif  // SKELVAN_COLLECTOR_TUPLE_COLLECTOR_H_
