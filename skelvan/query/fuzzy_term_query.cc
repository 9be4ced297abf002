#include "skelvan/query/fuzzy_term_query.h"

#include <fmt/format.h>

namespace skelvan::query {

std::string FuzzyTermQuery::debug_string() const {
  return fmt::format(
      "FuzzyTermQuery {{ term: {}, distance: {}, transposition_cost_one: {}, prefix: {} }}",
      term_.debug_string(), distance_, transposition_cost_one_, prefix_);
}

SkelvanResult<std::unique_ptr<Weight>> FuzzyTermQuery::weight(const ScoringContext& context) const {
  (void)context;
  return std::unexpected(not_executable_yet("FuzzyTermQuery"));
}

}  // namespace skelvan::query
