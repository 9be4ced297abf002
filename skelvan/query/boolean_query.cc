/*
 * Turns a list of clauses into one weight by asking each clause's query for its own, so nested
 * boolean queries are handled by recursion. Copying, printing and term visiting walk the same list
 * and leave it unchanged.
 */
#include "skelvan/query/boolean_query.h"

#include <span>

#include "skelvan/query/boolean_weight.h"

namespace skelvan::query {

std::unique_ptr<Query> BooleanQuery::box_clone() const {
  std::vector<Clause> clauses;
  clauses.reserve(subqueries_.size());
  // A clause owns its query through a unique_ptr, so the vector cannot simply be copied.
  for (const auto& [occur, query] : subqueries_) clauses.emplace_back(occur, query->box_clone());
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

std::string BooleanQuery::debug_string() const {
  std::string out = "BooleanQuery { subqueries: ";
  query_grammar::append_occur_pairs_debug(
      out, std::span<const Clause>(subqueries_),
      [](std::string& text, const std::unique_ptr<Query>& query) {
        // A nested boolean query puts its whole text here, braces included.
        text += query->debug_string();
      });
  out += " }";
  return out;
}

SkelvanResult<std::unique_ptr<Weight>> BooleanQuery::weight(const ScoringContext& context) const {
  std::vector<BooleanWeight<SumWithCoordsCombiner>::ClauseWeight> clause_weights;
  clause_weights.reserve(subqueries_.size());
  // An excluded clause serves as a doc set only: no statistics are
  // gathered for scores nobody reads.
  const ScoringContext excluded = ScoringContext::documents_only(context);
  for (const auto& [occur, query] : subqueries_) {
    auto weight = query->weight(occur == Occur::kMustNot ? excluded : context);
    // Returning here also frees the clause weights built so far.
    if (!weight) return std::unexpected(std::move(weight.error()));
    clause_weights.emplace_back(occur, std::move(*weight));
  }
  // The scoring flag comes from the caller's context, not from `excluded`, so an excluded clause
  // does not turn scoring off for the others.
  return std::make_unique<BooleanWeight<SumWithCoordsCombiner>>(std::move(clause_weights),
                                                                context.is_scoring_enabled());
}

void BooleanQuery::query_terms(const TermVisitor& visitor) const {
  // Nothing here removes duplicates: a term shared by two clauses can reach the visitor twice.
  for (const auto& clause : subqueries_) clause.second->query_terms(visitor);
}

}  // namespace skelvan::query
