#include "skelvan/query/intersection.h"

#include <algorithm>

#include "skelvan/query/empty_scorer.h"
#include "skelvan/query/term_scorer.h"

namespace skelvan::query {

bool rarer_by_size_hint(const Scorer& a, const Scorer& b) {
  const DocSet::SizeHintBounds a_bounds = a.size_hint_bounds();
  const DocSet::SizeHintBounds b_bounds = b.size_hint_bounds();
  if (a_bounds.high < b_bounds.low) return true;
  if (a_bounds.low >= b_bounds.high) return false;
  return a.size_hint() < b.size_hint();
}

bool goes_first_in_intersection(const Scorer& a, const Scorer& b, size_t count) {
  if (count != 2) return rarer_by_size_hint(a, b);
  return a.size_hint_bounds().low < b.size_hint_bounds().low;
}

namespace {

// Whether finding `scorer`'s first document may gather members on first
// use: its size is not known yet.
bool gathers_on_first_use(const Scorer& scorer) {
  const DocSet::SizeHintBounds bounds = scorer.size_hint_bounds();
  return bounds.low != bounds.high;
}

}  // namespace

std::unique_ptr<Scorer> intersect_scorers(std::vector<std::unique_ptr<Scorer>> scorers) {
  if (scorers.empty()) return std::make_unique<EmptyScorer>();
  if (scorers.size() == 1) return std::move(scorers[0]);
  const size_t count = scorers.size();
  std::stable_sort(scorers.begin(), scorers.end(), [count](const auto& a, const auto& b) {
    return goes_first_in_intersection(*a, *b, count);
  });
  const bool gathers = std::ranges::any_of(
      scorers, [](const std::unique_ptr<Scorer>& scorer) { return gathers_on_first_use(*scorer); });
  std::unique_ptr<Scorer> left = std::move(scorers[0]);
  std::unique_ptr<Scorer> right = std::move(scorers[1]);
  scorers.erase(scorers.begin(), scorers.begin() + 2);
  std::unique_ptr<Scorer> intersection;
  if (scorer_as<TermScorer>(*left) && scorer_as<TermScorer>(*right)) {
    // Two term scorers lead without virtual calls between them.
    intersection = std::make_unique<Intersection<TermScorer>>(
        std::move(*downcast_scorer<TermScorer>(left)),
        std::move(*downcast_scorer<TermScorer>(right)), std::move(scorers), Alignment::kOnFirstUse);
  } else {
    intersection = std::make_unique<Intersection<std::unique_ptr<Scorer>>>(
        std::move(left), std::move(right), std::move(scorers), Alignment::kOnFirstUse);
  }
  // Finding out that nothing is in common is left to the first use where it
  // would gather. A member that ended on damage stays, so that its error is
  // seen.
  if (!gathers && intersection->doc() == DOC_SET_END && intersection->status()) {
    return std::make_unique<EmptyScorer>();
  }
  return intersection;
}

}  // namespace skelvan::query
