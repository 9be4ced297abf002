// Score combiners: how a scorer that joins several others (a union, a
// required scorer with optional ones) turns the scores of the members that
// hold a document into that document's score.
//
// A combiner is a small copyable value: default-constructed it is fresh,
// update takes in one member's current document, score gives the combined
// score and clear makes it fresh again. The joining scorers take the
// combiner type as a template parameter; a default-constructed value is
// the fresh combiner every slot starts from.
#ifndef SKELVAN_QUERY_SCORE_COMBINER_H_
#define SKELVAN_QUERY_SCORE_COMBINER_H_

#include <concepts>
#include <type_traits>

#include "skelvan/query/scorer.h"

namespace skelvan::query {

template <class C>
concept ScoreCombiner = std::default_initializable<C> && std::copyable<C> &&
    requires(C combiner, Scorer& scorer) {
  combiner.update(scorer);
  combiner.clear();
  { combiner.score() } -> std::same_as<Score>;
};

// Sums the scores of the members holding the document, in the order they
// were taken in.
class SumWithCoordsCombiner {
 public:
  // Takes a concrete scorer type where the caller has one, so that a union
  // of term scorers scores without a virtual call.
  template <class S>
  void update(S& scorer) {
    score_ += scorer.score();
  }
  void clear() { score_ = 0.0f; }
  Score score() const { return score_; }

 private:
  Score score_ = 0.0f;  // the sum so far
};

// For unions whose scores nobody reads (excluded clauses, searches without
// scoring): keeps nothing, never asks a member for its score, and scores
// every document 1.0.
class DoNothingCombiner {
 public:
  template <class S>
  void update(S&) {}
  void clear() {}
  Score score() const { return 1.0f; }
};

static_assert(ScoreCombiner<SumWithCoordsCombiner>);
static_assert(ScoreCombiner<DoNothingCombiner>);
static_assert(std::is_empty_v<DoNothingCombiner>);

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_SCORE_COMBINER_H_
