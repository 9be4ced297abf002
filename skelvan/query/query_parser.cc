/*
 * Turns query text into a Query tree in three steps: the grammar gives a syntax tree,
 * LogicalTreeBuilder resolves its leaves into a logical tree, and convert consumes that tree to
 * make the queries. Between the last two, polarity looks for a query that only excludes, which is
 * given something to exclude from. Problems met on the way go into one error list instead of
 * stopping the parse; the strict entry point runs the lenient one and fails if that list is not
 * empty. The per-field settings are read while parsing, so they must be set before it.
 */
#include "skelvan/query/query_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "skelvan/query/all_query.h"
#include "skelvan/query/boolean_query.h"
#include "skelvan/query/boost_query.h"
#include "skelvan/query/empty_query.h"
#include "skelvan/query/fuzzy_term_query.h"
#include "skelvan/query/leaf_resolution.h"
#include "skelvan/query/logical_ast.h"
#include "skelvan/query/phrase_prefix_query.h"
#include "skelvan/query/phrase_query.h"
#include "skelvan/query/range_query.h"
#include "skelvan/query/term_query.h"
#include "skelvan/query/term_set_query.h"
#include "skelvan/query_grammar/query_grammar.h"

namespace skelvan::query {

using query_grammar::Occur;
using query_grammar::UserInputAst;

namespace {

// Builds the logical tree of one parse, resolving its leaves on the way.
class LogicalTreeBuilder {
 public:
  LogicalTreeBuilder(const QueryParser& parser, std::vector<QueryParserError>& errors)
      : resolver_(parser, errors),
        default_occur_(parser.conjunction_by_default() ? Occur::kMust : Occur::kShould) {}

  // The node of `ast`. `headroom` is how much further the boosts below may
  // multiply scores before the product along the path exceeds kMaxBoost.
  LogicalAst build(const UserInputAst& ast, double headroom) {
    if (const auto* clause = ast.as_clause()) {
      LogicalAst::Clause out;
      out.children.reserve(clause->pairs.size());
      for (const auto& pair : clause->pairs) {
        // Siblings all get the same headroom, since boosts multiply along a path from the root and
        // not across the children of a clause.
        out.children.push_back(
            LogicalClauseChild{pair.occur.value_or(default_occur_), build(pair.ast, headroom)});
      }
      return LogicalAst{std::move(out)};
    }
    if (const auto* boost = ast.as_boost()) {
      // A factor too long for a float would make every score infinite; a
      // tower of large ones would too. Neither may pass the headroom left.
      const double capped = std::isnan(boost->factor) ? 1.0 : std::min(boost->factor, headroom);
      const float factor = static_cast<float>(capped);
      // With a headroom of 100, a boost of 20 leaves 5 for what is inside, so an inner boost of 8
      // is cut to 5 and the product stays at 100. A factor of 1 or less leaves the headroom as it
      // was: shrinking scores outside earns no larger boost inside.
      const double below = factor > 1.0f ? headroom / factor : headroom;
      LogicalAst inner = build(*boost->inner, below);
      if (is_unit_boost(factor)) return inner;
      return LogicalAst::boost(std::move(inner), factor);
    }
    auto node = resolver_.resolve(*ast.as_leaf());
    // A leaf that resolves to nothing still needs a node. As an empty clause it counts as kNothing
    // in polarity and is dropped by convert, so the rest of the query goes on without it.
    return node ? std::move(*node) : LogicalAst::empty_clause();
  }

 private:
  LeafResolver resolver_;
  Occur default_occur_;  // the role of a clause written without one
};

// What a subtree matches, as far as exclusions go.
enum class Polarity : uint8_t {
  kNothing,       // only empty clauses: every part of it failed or was empty
  kOnlyExcludes,  // it excludes documents and requires or offers none
  kMatches,       // some leaf can match documents
};

// Walks down until one matching leaf outside an exclusion settles the answer. For a clause that
// only excludes a word the result is kOnlyExcludes; add a second word that is not excluded and it
// is kMatches.
Polarity polarity(const LogicalAst& ast) {
  if (std::holds_alternative<LogicalLiteral>(ast.node)) return Polarity::kMatches;
  if (const auto* boost = std::get_if<LogicalAst::Boost>(&ast.node)) {
    return polarity(*boost->inner);
  }
  Polarity result = Polarity::kNothing;
  for (const LogicalClauseChild& child : std::get<LogicalAst::Clause>(ast.node).children) {
    const Polarity inner = polarity(child.ast);
    // An exclusion whose content came to nothing excludes nothing, so it must not turn the clause
    // into kOnlyExcludes.
    if (inner == Polarity::kNothing) continue;
    if (child.occur != Occur::kMustNot && inner == Polarity::kMatches) return Polarity::kMatches;
    // Reached by an excluded child, or by a nested clause that itself only excludes. The loop goes
    // on, as a later sibling may still match.
    result = Polarity::kOnlyExcludes;
  }
  return result;
}

// The query of `ast` with its empty clauses trimmed away; null when nothing
// is left.
std::unique_ptr<Query> convert(LogicalAst&& ast, const QueryParser& parser);

std::unique_ptr<Query> convert_literal(LogicalLiteral&& literal, const QueryParser& parser) {
  if (auto* term = std::get_if<LogicalLiteral::TermLiteral>(&literal.value)) {
    // The fuzzy settings of a field act on its single terms only; phrases, ranges and sets below
    // never consult them.
    if (const auto fuzzy = parser.field_fuzzy(term->term.field())) {
      return std::make_unique<FuzzyTermQuery>(std::move(term->term), fuzzy->distance,
                                              fuzzy->transposition_cost_one, fuzzy->prefix);
    }
    return std::make_unique<TermQuery>(std::move(term->term),
                                       schema::IndexRecordOption::kWithFreqs);
  }
  if (auto* phrase = std::get_if<LogicalLiteral::Phrase>(&literal.value)) {
    if (phrase->prefix) {
      return std::make_unique<PhrasePrefixQuery>(
          PhrasePrefixQuery::new_with_offset(std::move(phrase->terms)));
    }
    // One implied term is enough to need the constructor that takes the flags; with none set, the
    // plain phrase is built.
    if (std::ranges::find(phrase->implied, true) != phrase->implied.end()) {
      return std::make_unique<PhraseQuery>(PhraseQuery::new_with_implied_terms(
          std::move(phrase->terms), std::move(phrase->implied), phrase->slop));
    }
    return std::make_unique<PhraseQuery>(
        PhraseQuery::new_with_offset_and_slop(std::move(phrase->terms), phrase->slop));
  }
  if (auto* range = std::get_if<LogicalLiteral::Range>(&literal.value)) {
    return std::make_unique<RangeQuery>(RangeQuery::new_term_bounds(
        std::move(range->field), range->value_type, range->lower, range->upper));
  }
  if (auto* set = std::get_if<LogicalLiteral::Set>(&literal.value)) {
    return std::make_unique<TermSetQuery>(std::move(set->elements));
  }
  // Whatever fits no branch above is taken for LogicalLiteral::All, so a new kind of literal needs
  // its own branch before this line or it would match every document.
  return std::make_unique<AllQuery>();
}

std::unique_ptr<Query> convert(LogicalAst&& ast, const QueryParser& parser) {
  if (auto* literal = std::get_if<LogicalLiteral>(&ast.node)) {
    return convert_literal(std::move(*literal), parser);
  }
  if (auto* boost = std::get_if<LogicalAst::Boost>(&ast.node)) {
    std::unique_ptr<Query> inner = convert(std::move(*boost->inner), parser);
    // A boost never comes back as null: a bare empty clause is dropped by its parent, while a
    // boosted one stays in place as an EmptyQuery.
    if (!inner) inner = std::make_unique<EmptyQuery>();
    return std::make_unique<BoostQuery>(std::move(inner), boost->factor);
  }
  std::vector<BooleanQuery::Clause> clauses;
  for (LogicalClauseChild& child : std::get<LogicalAst::Clause>(ast.node).children) {
    if (auto query = convert(std::move(child.ast), parser)) {
      clauses.emplace_back(child.occur, std::move(query));
    }
  }
  // Null lets the parent drop this clause too, so nested empty clauses vanish all the way up. A
  // single remaining clause is still wrapped below, since its occur would otherwise be lost.
  if (clauses.empty()) return nullptr;
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

// The boost a caller may set: finite, and no larger than kMaxBoost.
float finite_boost(float boost) {
  // NaN has to be caught first: it compares false with both bounds, so clamp would hand it back.
  // An infinity needs no such test and becomes the bound of its sign.
  if (std::isnan(boost)) return 1.0f;
  constexpr float kMax = static_cast<float>(kMaxBoost);
  return std::clamp(boost, -kMax, kMax);
}

}  // namespace

QueryParser::QueryParser(schema::Schema schema, std::vector<schema::Field> default_fields,
                         tokenizer::TokenizerManager tokenizers)
    : schema_(std::move(schema)),
      default_fields_(std::move(default_fields)),
      tokenizers_(std::move(tokenizers)) {}

void QueryParser::set_field_boost(schema::Field field, float boost) {
  boosts_.insert_or_assign(field, finite_boost(boost));
}

void QueryParser::set_field_fuzzy(schema::Field field, FuzzySettings settings) {
  fuzzy_.insert_or_assign(field, settings);
}

void QueryParser::set_field_implied_terms(schema::Field field, ImpliedTermsRule rule) {
  // An empty rule removes the field's entry, so field_implied_terms answers null and its callers
  // need not test the rule itself.
  if (!rule) {
    implied_terms_.erase(field);
    return;
  }
  implied_terms_.insert_or_assign(field, std::move(rule));
}

float QueryParser::field_boost(schema::Field field) const {
  const auto found = boosts_.find(field);
  return found == boosts_.end() ? 1.0f : found->second;
}

std::optional<FuzzySettings> QueryParser::field_fuzzy(schema::Field field) const {
  const auto found = fuzzy_.find(field);
  if (found == fuzzy_.end()) return std::nullopt;
  return found->second;
}

// The pointer is borrowed from this parser's own map and dangles once the field's rule is erased.
const ImpliedTermsRule* QueryParser::field_implied_terms(schema::Field field) const {
  const auto found = implied_terms_.find(field);
  return found == implied_terms_.end() ? nullptr : &found->second;
}

LenientQuery QueryParser::parse_query_lenient(std::string_view text) const {
  query_grammar::LenientParse parsed = query_grammar::parse_query_lenient(text);
  LenientQuery result;
  result.errors.reserve(parsed.errors.size());
  // Syntax errors go in before those of the later steps, which makes them the ones parse_query
  // reports first.
  for (const query_grammar::LenientError& error : parsed.errors) {
    result.errors.push_back(QueryParserError::syntax_error(
        fmt::format("{} at position {}", error.message, error.position)));
  }

  LogicalAst logical = LogicalTreeBuilder(*this, result.errors).build(parsed.ast, kMaxBoost);

  // A query that only excludes would match nothing; it means "everything
  // but", so every document is offered and the exclusions take theirs away.
  if (polarity(logical) == Polarity::kOnlyExcludes) {
    // Recorded although the query is completed just below: a lenient caller gets a working query,
    // while parse_query refuses it.
    result.errors.push_back(QueryParserError::all_but_query_forbidden());
    // The tree may be a clause under several boosts. They are stepped through so that the added
    // leaf lands beside the exclusions, within the same clause.
    LogicalAst* node = &logical;
    while (auto* boost = std::get_if<LogicalAst::Boost>(&node->node)) node = boost->inner.get();
    if (auto* clause = std::get_if<LogicalAst::Clause>(&node->node)) {
      clause->children.push_back(LogicalClauseChild{
          Occur::kShould, LogicalAst::leaf(LogicalLiteral{LogicalLiteral::All{}})});
    }
  }

  result.query = convert(std::move(logical), *this);
  // Text that is empty, or whose every part failed, converts to null; callers get an EmptyQuery
  // instead and can use the query without a test.
  if (!result.query) result.query = std::make_unique<EmptyQuery>();
  return result;
}

std::expected<std::unique_ptr<Query>, QueryParserError> QueryParser::parse_query(
    std::string_view text) const {
  LenientQuery parsed = parse_query_lenient(text);
  if (!parsed.errors.empty()) return std::unexpected(std::move(parsed.errors.front()));
  return std::move(parsed.query);
}

}  // namespace skelvan::query
