#include "skelvan/query/term_set_query.h"

#include <algorithm>

namespace skelvan::query {

TermSetQuery::TermSetQuery(std::vector<schema::Term> terms) {
  for (schema::Term& term : terms) terms_map_[term.field()].push_back(std::move(term));
  for (auto& [field, list] : terms_map_) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
}

std::string TermSetQuery::debug_string() const {
  std::string out = "TermSetQuery { terms_map: {";
  bool first_field = true;
  for (const auto& [field, list] : terms_map_) {
    if (!first_field) out += ", ";
    first_field = false;
    out += field.debug_string();
    out += ": [";
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ", ";
      out += list[i].debug_string();
    }
    out += ']';
  }
  out += "} }";
  return out;
}

SkelvanResult<std::unique_ptr<Weight>> TermSetQuery::weight(const ScoringContext& context) const {
  (void)context;
  return std::unexpected(not_executable_yet("TermSetQuery"));
}

void TermSetQuery::query_terms(const TermVisitor& visitor) const {
  for (const auto& [field, list] : terms_map_) {
    for (const schema::Term& term : list) visitor(term, false);
  }
}

}  // namespace skelvan::query
