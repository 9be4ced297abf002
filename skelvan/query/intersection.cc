#include "skelvan/query/intersection.h"

#include "skelvan/query/empty_scorer.h"

namespace skelvan::query {

std::unique_ptr<Scorer> intersect_scorers(std::vector<std::unique_ptr<Scorer>> scorers) {
  if (scorers.empty()) return std::make_unique<EmptyScorer>();
  if (scorers.size() == 1) return std::move(scorers[0]);
  std::stable_sort(scorers.begin(), scorers.end(),
                   [](const auto& a, const auto& b) { return a->size_hint() < b->size_hint(); });
  std::unique_ptr<Scorer> left = std::move(scorers[0]);
  std::unique_ptr<Scorer> right = std::move(scorers[1]);
  scorers.erase(scorers.begin(), scorers.begin() + 2);
  auto intersection = std::make_unique<Intersection<std::unique_ptr<Scorer>>>(
      std::move(left), std::move(right), std::move(scorers));
  // A member that ended on damage stays, so that its error is seen.
  if (intersection->doc() == DOC_SET_END && intersection->status()) {
    return std::make_unique<EmptyScorer>();
  }
  return intersection;
}

}  // namespace skelvan::query
