// Leaf resolution: the half of the query parser that turns one leaf of the
// syntax tree into logical nodes. It finds the fields a word searches (the
// named field, the default fields, JSON paths under default JSON fields),
// reads the word's text as each field's type wants it (numbers, booleans,
// dates, IP addresses, facets, base64 bytes, analyzed text, JSON values),
// and builds range and set literals from their boundary terms.
//
// Resolution never fails: every problem is appended to the error list and
// the rest of the leaf goes on.
#ifndef SKELVAN_QUERY_LEAF_RESOLUTION_H_
#define SKELVAN_QUERY_LEAF_RESOLUTION_H_

#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skelvan/query/logical_ast.h"
#include "skelvan/query/query_parser.h"
#include "skelvan/query/query_parser_error.h"
#include "skelvan/query_grammar/user_input_ast.h"
#include "skelvan/tokenizer/text_analyzer.h"

namespace skelvan::query {

// Resolves the leaves of one parse. Holds the analyzers it used, copied from
// the registry once each, so one parse runs on its own copies.
class LeafResolver {
 public:
  // Problems are appended to `errors`; both references must outlive the
  // resolver.
  LeafResolver(const QueryParser& parser, std::vector<QueryParserError>& errors)
      : parser_(parser), errors_(errors) {}

  // The node of `leaf`, or nothing when it yields none. A word yields its
  // literals (one per field searched and reading), each under its field's
  // boost, several joined as optional clauses; a word that yields none gives
  // the empty clause.
  std::optional<LogicalAst> resolve(const query_grammar::UserInputLeaf& leaf);

  // The term a range bound or set element `text` stands for in `field`
  // (under `json_path` for a JSON field), or the one problem that stops it.
  std::expected<schema::Term, QueryParserError> boundary_term(schema::Field field,
                                                              std::string_view json_path,
                                                              std::string_view text);

 private:
  std::optional<LogicalAst> resolve_literal(const query_grammar::UserInputLiteral& literal);
  std::optional<LogicalAst> resolve_range(const query_grammar::UserInputLeaf::Range& range);
  std::optional<LogicalAst> resolve_set(const query_grammar::UserInputLeaf::Set& set);

  // The literals of `literal` searched in `field` under `json_path`.
  std::expected<std::vector<LogicalLiteral>, QueryParserError> field_literals(
      schema::Field field, std::string_view json_path,
      const query_grammar::UserInputLiteral& literal);
  std::expected<std::vector<LogicalLiteral>, QueryParserError> text_literals(
      schema::Field field, const query_grammar::UserInputLiteral& literal);
  std::expected<std::vector<LogicalLiteral>, QueryParserError> json_literals(
      schema::Field field, std::string_view json_path,
      const query_grammar::UserInputLiteral& literal);

  // The analyzer registered under `name` for `field_name`'s text, or
  // UnknownTokenizer.
  std::expected<tokenizer::TextAnalyzer*, QueryParserError> analyzer(std::string_view name,
                                                                     const std::string& field_name);

  const QueryParser& parser_;
  std::vector<QueryParserError>& errors_;  // the parse's problems, in the order met
  // The analyzers fetched so far by name; nothing for a name not registered.
  // A deque: handing out one does not move those handed out before.
  std::deque<std::pair<std::string, std::optional<tokenizer::TextAnalyzer>>> analyzers_;
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_LEAF_RESOLUTION_H_
