#include "skelvan/query/phrase_prefix_query.h"

#include <fmt/format.h>

namespace skelvan::query {

PhrasePrefixQuery PhrasePrefixQuery::new_with_offset(std::vector<PhraseTerm> terms) {
  terms = sorted_phrase_terms(std::move(terms), 1,
                              "A phrase prefix query is required to have at least one term.");
  const schema::Field field = terms.front().second.field();
  PhraseTerm prefix = std::move(terms.back());
  terms.pop_back();
  return PhrasePrefixQuery(field, std::move(terms), std::move(prefix));
}

std::string PhrasePrefixQuery::debug_string() const {
  return fmt::format(
      "PhrasePrefixQuery {{ field: {}, phrase_terms: {}, prefix: ({}, {}), max_expansions: {} }}",
      field_.debug_string(), phrase_terms_debug(phrase_terms_), prefix_.first,
      prefix_.second.debug_string(), max_expansions_);
}

SkelvanResult<std::unique_ptr<Weight>> PhrasePrefixQuery::weight(
    const ScoringContext& context) const {
  (void)context;
  return std::unexpected(not_executable_yet("PhrasePrefixQuery"));
}

void PhrasePrefixQuery::query_terms(const TermVisitor& visitor) const {
  for (const auto& [offset, term] : phrase_terms_) visitor(term, true);
}

}  // namespace skelvan::query
