#include "skelvan/query_grammar/clause_aggregation.h"

#include <iterator>
#include <utility>

namespace skelvan::query_grammar {
namespace {

// The pair of a clause joined by OR (before or after it) and not by AND: an
// excluded clause becomes one alternative of its own (the should-not form)
// instead of excluding documents from the whole query.
UserInputPair or_pair(std::optional<Occur> own, UserInputAst ast) {
  if (own == Occur::kMustNot) {
    return {Occur::kShould, UserInputAst::single(Occur::kMustNot, std::move(ast))};
  }
  return {own.value_or(Occur::kShould), std::move(ast)};
}

}  // namespace

Aggregated aggregate_infallible_expressions(std::vector<InfallibleClause> clauses) {
  std::erase_if(clauses, [](const InfallibleClause& c) { return !c.ast.has_value(); });
  if (clauses.empty()) return {UserInputAst::empty_clause(), std::nullopt};

  std::optional<LenientErrorInternal> error;
  if (clauses.front().op.has_value()) {
    error = LenientErrorInternal{0, kOperatorBeforeTerm};
  }

  // The groups lie one after another in `pairs`: a clause joined by AND
  // extends the group before it, every other clause starts a new one.
  std::vector<UserInputPair> pairs;
  pairs.reserve(clauses.size());
  std::vector<size_t> group_starts;
  for (size_t i = 0; i < clauses.size(); ++i) {
    InfallibleClause& clause = clauses[i];
    const bool and_after = i + 1 < clauses.size() && clauses[i + 1].op == BinaryOperand::kAnd;
    const bool or_after = i + 1 < clauses.size() && clauses[i + 1].op == BinaryOperand::kOr;
    UserInputAst ast = std::move(*clause.ast);
    if (clause.op == BinaryOperand::kAnd) {
      if (group_starts.empty()) group_starts.push_back(0);
      pairs.push_back({clause.occur.value_or(Occur::kMust), std::move(ast)});
      continue;
    }
    group_starts.push_back(pairs.size());
    if (and_after) {
      pairs.push_back({clause.occur.value_or(Occur::kMust), std::move(ast)});
    } else if (clause.op == BinaryOperand::kOr || or_after) {
      pairs.push_back(or_pair(clause.occur, std::move(ast)));
    } else {
      pairs.push_back({clause.occur, std::move(ast)});
    }
  }

  if (group_starts.size() == 1) {
    if (pairs.size() == 1 && pairs.front().occur != Occur::kMustNot) {
      return {std::move(pairs.front().ast), std::move(error)};
    }
    return {UserInputAst::clause(std::move(pairs)), std::move(error)};
  }
  // Several groups: a group of one pair stands as that pair, a larger one as
  // a Should pair around the clause of its pairs.
  if (group_starts.size() == pairs.size()) {
    return {UserInputAst::clause(std::move(pairs)), std::move(error)};
  }
  std::vector<UserInputPair> result;
  result.reserve(group_starts.size());
  for (size_t g = 0; g < group_starts.size(); ++g) {
    const size_t begin = group_starts[g];
    const size_t end = g + 1 < group_starts.size() ? group_starts[g + 1] : pairs.size();
    if (end - begin == 1) {
      result.push_back(std::move(pairs[begin]));
      continue;
    }
    std::vector<UserInputPair> group(std::make_move_iterator(pairs.begin() + begin),
                                     std::make_move_iterator(pairs.begin() + end));
    result.push_back({Occur::kShould, UserInputAst::clause(std::move(group))});
  }
  return {UserInputAst::clause(std::move(result)), std::move(error)};
}

}  // namespace skelvan::query_grammar
