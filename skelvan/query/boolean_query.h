// BooleanQuery: clauses, each a query with its occur: Should (optional, it
// raises the score), Must (required) or MustNot (excluded). The query
// parser builds one for every clause list of a parsed query.
//
// Clause order holds everywhere: in the scorers' groups, in explanations
// and for the term visitor.
#ifndef SKELVAN_QUERY_BOOLEAN_QUERY_H_
#define SKELVAN_QUERY_BOOLEAN_QUERY_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/query/query.h"
#include "skelvan/query_grammar/occur.h"

namespace skelvan::query {

using query_grammar::Occur;

class BooleanQuery final : public Query {
 public:
  using Clause = std::pair<Occur, std::unique_ptr<Query>>;

  explicit BooleanQuery(std::vector<Clause> subqueries) : subqueries_(std::move(subqueries)) {}

  // Every clause's query cloned in turn.
  std::unique_ptr<Query> box_clone() const override;

  // "BooleanQuery { subqueries: [(Should, TermQuery(...)), ...] }".
  std::string debug_string() const override;

  // A BooleanWeight summing the clauses' scores, built from each clause's
  // weight in order with the same context, excluded clauses without
  // scoring (ScoringContext::documents_only); the first clause error is
  // returned and later clauses are not built.
  SkelvanResult<std::unique_ptr<Weight>> weight(const ScoringContext& context) const override;

  // Every clause's terms in clause order, excluded clauses included.
  void query_terms(const TermVisitor& visitor) const override;

  const std::vector<Clause>& subqueries() const { return subqueries_; }

 private:
  std::vector<Clause> subqueries_;  // the clauses, in order
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_BOOLEAN_QUERY_H_
