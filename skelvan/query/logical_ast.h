// The query parser's logical tree: a query text resolved against a schema,
// not yet turned into queries. Clauses hold (occur, node) pairs, leaves hold
// one literal, boost nodes scale their child. Internal to the parser and
// its leaf resolution.
#ifndef SKELVAN_QUERY_LOGICAL_AST_H_
#define SKELVAN_QUERY_LOGICAL_AST_H_

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "skelvan/query/bound.h"
#include "skelvan/query/phrase_query.h"
#include "skelvan/query_grammar/occur.h"
#include "skelvan/schema/field.h"
#include "skelvan/schema/field_type.h"
#include "skelvan/schema/term.h"

namespace skelvan::query {

// One resolved leaf.
struct LogicalLiteral {
  struct TermLiteral {
    schema::Term term;
  };
  struct Phrase {
    std::vector<PhraseTerm> terms;  // two or more, one field, in token order
    uint32_t slop = 0;
    bool prefix = false;  // the last term is only a prefix
    // Per term, whether it needs no postings (see ImpliedTermsRule); empty
    // when every term is matched.
    std::vector<bool> implied = {};
  };
  struct Range {
    std::string field;  // the field's name
    schema::Type value_type;
    Bound<schema::Term> lower;
    Bound<schema::Term> upper;
  };
  struct Set {
    std::vector<schema::Term> elements;  // possibly none
    schema::Field field;
    schema::Type value_type;
  };
  struct All {};

  std::variant<TermLiteral, Phrase, Range, Set, All> value;
};

struct LogicalClauseChild;

struct LogicalAst {
  struct Clause {
    std::vector<LogicalClauseChild> children;
  };
  struct Boost {
    std::unique_ptr<LogicalAst> inner;  // never null
    float factor;
  };

  std::variant<Clause, LogicalLiteral, Boost> node;

  static LogicalAst empty_clause();
  static LogicalAst leaf(LogicalLiteral literal);
  static LogicalAst boost(LogicalAst inner, float factor);
};

// Whether a boost factor is 1 to within a float's precision: such a boost
// adds no node.
inline bool is_unit_boost(float factor) {
  return std::abs(factor - 1.0f) < std::numeric_limits<float>::epsilon();
}

struct LogicalClauseChild {
  query_grammar::Occur occur;
  LogicalAst ast;
};

inline LogicalAst LogicalAst::empty_clause() { return LogicalAst{Clause{}}; }
inline LogicalAst LogicalAst::leaf(LogicalLiteral literal) {
  return LogicalAst{std::move(literal)};
}
inline LogicalAst LogicalAst::boost(LogicalAst inner, float factor) {
  return LogicalAst{Boost{std::make_unique<LogicalAst>(std::move(inner)), factor}};
}

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_LOGICAL_AST_H_
