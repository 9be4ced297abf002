// RequiredOptionalScorer: the documents of a required scorer, each scored
// by a combiner over the required scorer and, when it holds the document
// too, an optional one (a boolean query's required clauses with optional
// ones that only raise the score).
//
// The optional scorer never adds documents and only moves forward, and
// only when a score is asked; the score of a document is computed once.
#ifndef SKELVAN_QUERY_REQUIRED_OPTIONAL_SCORER_H_
#define SKELVAN_QUERY_REQUIRED_OPTIONAL_SCORER_H_

#include <memory>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "skelvan/query/score_combiner.h"
#include "skelvan/query/scorer.h"

namespace skelvan::query {

template <ScoreCombiner C>
class RequiredOptionalScorer final : public Scorer {
 public:
  RequiredOptionalScorer(std::unique_ptr<Scorer> required, std::unique_ptr<Scorer> optional)
      : required_(std::move(required)), optional_(std::move(optional)) {}

  DocId advance() override {
    score_cache_.reset();
    return required_->advance();
  }
  DocId seek(DocId target) override {
    score_cache_.reset();
    return required_->seek(target);
  }
  DocId doc() const override { return required_->doc(); }
  uint32_t size_hint() const override { return required_->size_hint(); }
  SizeHintBounds size_hint_bounds() const override { return required_->size_hint_bounds(); }

  // With the summing combiner: 0 + the required score, plus the optional
  // score when the optional scorer holds the document.
  Score score() override {
    if (score_cache_) return *score_cache_;
    const DocId doc = required_->doc();
    C combiner{};
    combiner.update(*required_);
    if (optional_->doc() <= doc && optional_->seek(doc) == doc) combiner.update(*optional_);
    score_cache_ = combiner.score();
    return *score_cache_;
  }

  // The two bounds added when summing; without scores, unbounded.
  Score score_bound() const override {
    if constexpr (!std::is_same_v<C, SumWithCoordsCombiner>) {
      return std::numeric_limits<Score>::infinity();
    } else {
      ScoreSumBound bound;
      bound.add(required_->score_bound());
      bound.add(optional_->score_bound());
      return bound.get();
    }
  }

  // Damage of either: a cut optional scorer would score documents too low.
  SkelvanResult<void> status() const override {
    if (auto status = required_->status(); !status) return status;
    return optional_->status();
  }

 private:
  std::unique_ptr<Scorer> required_;  // gives the documents
  std::unique_ptr<Scorer> optional_;  // only adds to their scores
  std::optional<Score> score_cache_;  // the current document's score, once computed
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_REQUIRED_OPTIONAL_SCORER_H_
