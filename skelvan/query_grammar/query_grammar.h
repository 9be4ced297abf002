// The lenient query grammar: reads the text a person types into the search
// box into a syntax tree and never fails. It reads what it can, repairs what
// it can (a missing closing quote, bracket or parenthesis, a missing keyword
// or space) and reports one message per repair and per piece of text it could
// not read. It knows nothing of any schema.
//
// The language in brief: clauses separated by spacing, each optionally led by
// "AND " or "OR " and then "+" (required) or "-" (excluded); a clause is a
// leaf optionally followed by "^" and a boost factor. A leaf is a
// parenthesised query, "*", "NOT " and a leaf, a field group `f:( a b )`, an
// existence test `f:*`, or an optional `f:` prefix and then a set
// `IN [a b]`, a range (`[a TO b]`, `{a TO b}`, mixed brackets, `>=a`,
// `<=a`, `>a`, `<a`) or a term: a bare word or a quoted phrase with an
// optional slop `~n` or prefix mark "*".
//
// Parsing takes time linear in the text. Parentheses and "NOT " nest at most
// kMaxNestingDepth deep; a leaf below that depth is read as plain text and
// reported with "query nested too deeply".
#ifndef SKELVAN_QUERY_GRAMMAR_QUERY_GRAMMAR_H_
#define SKELVAN_QUERY_GRAMMAR_QUERY_GRAMMAR_H_

#include <string_view>
#include <vector>

#include "skelvan/query_grammar/lenient_error.h"
#include "skelvan/query_grammar/user_input_ast.h"

namespace skelvan::query_grammar {

inline constexpr int kMaxNestingDepth = 64;

struct LenientParse {
  UserInputAst ast;
  std::vector<LenientError> errors;  // in the order met, left to right
};

// The tree of `text` (UTF-8) and the problems met reading it; a blank text
// gives the empty `Clause` and no problems. Pure: any thread, any time.
LenientParse parse_query_lenient(std::string_view text);

// The same as parse_query_lenient.
LenientParse parse_to_ast_lenient(std::string_view text);

}  // namespace skelvan::query_grammar

#endif  // SKELVAN_QUERY_GRAMMAR_QUERY_GRAMMAR_H_
