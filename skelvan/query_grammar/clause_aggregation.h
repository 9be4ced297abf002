// Clause aggregation: the flat list of clauses read at one level of a query
// (the whole text, or the inside of one pair of parentheses) made into one
// tree, giving "AND " and "OR " their meaning. AND binds tighter than OR: a
// run of clauses joined by AND is one group whose clauses are required unless
// marked otherwise, and groups joined by OR are alternatives.
#ifndef SKELVAN_QUERY_GRAMMAR_CLAUSE_AGGREGATION_H_
#define SKELVAN_QUERY_GRAMMAR_CLAUSE_AGGREGATION_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "skelvan/query_grammar/lenient_error.h"
#include "skelvan/query_grammar/occur.h"
#include "skelvan/query_grammar/user_input_ast.h"

namespace skelvan::query_grammar {

// The operator written at the start of a clause.
enum class BinaryOperand : uint8_t {
  kOr = 0,   // "OR "
  kAnd = 1,  // "AND "
};

// One clause as the grammar read it.
struct InfallibleClause {
  std::optional<BinaryOperand> op;  // the operator written before it
  std::optional<Occur> occur;       // "+" (Must) or "-" (MustNot)
  std::optional<UserInputAst> ast;  // absent when nothing could be read
};

struct Aggregated {
  UserInputAst ast;
  // "Found unexpeted boolean operator before term" with 0 bytes remaining,
  // when the first clause with a tree has an operator.
  std::optional<LenientErrorInternal> error;
};

// The one tree of `clauses`: the empty `Clause` when none has a tree. The
// trees are moved into the result unchanged.
Aggregated aggregate_infallible_expressions(std::vector<InfallibleClause> clauses);

}  // namespace skelvan::query_grammar

#endif  // SKELVAN_QUERY_GRAMMAR_CLAUSE_AGGREGATION_H_
