#include "skelvan/query_grammar/clause_aggregation.h"

#include <utility>

namespace skelvan::query_grammar {
namespace {

using Group = std::vector<UserInputPair>;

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

  std::vector<Group> groups;
  for (size_t i = 0; i < clauses.size(); ++i) {
    InfallibleClause& clause = clauses[i];
    const std::optional<BinaryOperand> after =
        i + 1 < clauses.size() ? clauses[i + 1].op : std::nullopt;
    UserInputAst ast = std::move(*clause.ast);
    if (clause.op == BinaryOperand::kAnd) {
      // Joins the group before it (the first group when there is none yet).
      if (groups.empty()) groups.emplace_back();
      groups.back().push_back({clause.occur.value_or(Occur::kMust), std::move(ast)});
      continue;
    }
    // Every other clause opens a group of its own.
    UserInputPair pair;
    if (after == BinaryOperand::kAnd) {
      pair = {clause.occur.value_or(Occur::kMust), std::move(ast)};
    } else if (clause.op == BinaryOperand::kOr || after == BinaryOperand::kOr) {
      pair = or_pair(clause.occur, std::move(ast));
    } else {
      pair = {clause.occur, std::move(ast)};
    }
    groups.emplace_back().push_back(std::move(pair));
  }

  if (groups.size() == 1) {
    Group& group = groups.front();
    if (group.size() == 1 && group.front().occur != Occur::kMustNot) {
      return {std::move(group.front().ast), std::move(error)};
    }
    return {UserInputAst::clause(std::move(group)), std::move(error)};
  }
  std::vector<UserInputPair> pairs;
  pairs.reserve(groups.size());
  for (Group& group : groups) {
    if (group.size() == 1) {
      pairs.push_back(std::move(group.front()));
    } else {
      pairs.push_back({Occur::kShould, UserInputAst::clause(std::move(group))});
    }
  }
  return {UserInputAst::clause(std::move(pairs)), std::move(error)};
}

}  // namespace skelvan::query_grammar
