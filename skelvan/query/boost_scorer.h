// BoostScorer: another scorer's documents, each scored by its score times
// a boost. The all query wraps its AllScorer in one, so that every document
// scores the boost.
#ifndef SKELVAN_QUERY_BOOST_SCORER_H_
#define SKELVAN_QUERY_BOOST_SCORER_H_

#include <cmath>
#include <concepts>
#include <limits>
#include <utility>

#include "skelvan/query/scorer.h"

namespace skelvan::query {

template <std::derived_from<Scorer> S>
class BoostScorer final : public Scorer {
 public:
  BoostScorer(S scorer, Score boost) : scorer_(std::move(scorer)), boost_(boost) {}

  // Every doc-set operation is the wrapped scorer's.
  DocId advance() override { return scorer_.advance(); }
  DocId seek(DocId target) override { return scorer_.seek(target); }
  size_t fill_buffer(DocBuffer buffer) override { return scorer_.fill_buffer(buffer); }
  DocId doc() const override { return scorer_.doc(); }
  uint32_t size_hint() const override { return scorer_.size_hint(); }
  SizeHintBounds size_hint_bounds() const override { return scorer_.size_hint_bounds(); }
  uint32_t count(const fastfield::AliveBitSet& alive) override { return scorer_.count(alive); }
  uint32_t count_including_deleted() override { return scorer_.count_including_deleted(); }
  SkelvanResult<void> status() const override { return scorer_.status(); }

  // The wrapped score times the boost.
  Score score() override { return scorer_.score() * boost_; }
  // A negative boost turns the wrapped bound into a floor: no bound then.
  Score score_bound() const override {
    const Score inner = scorer_.score_bound();
    if (!(boost_ >= 0.0f) || std::isinf(inner)) return std::numeric_limits<Score>::infinity();
    return inner * boost_;
  }

 private:
  S scorer_;     // the boosted scorer
  Score boost_;  // its factor
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_BOOST_SCORER_H_
