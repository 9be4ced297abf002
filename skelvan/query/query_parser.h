// QueryParser: turns the text a person types into an executable query.
//
// The lenient grammar reads the text into a syntax tree and never refuses
// it; every leaf is then resolved against the schema (field names, default
// fields, JSON paths, each field type's reading of text, the field's
// analyzer for text), and the result becomes term, phrase, range, term-set,
// fuzzy, all, empty, boost and boolean queries. Nothing in a text makes the
// parse fail: each problem is listed beside the query, and the parts that
// could be read still search.
//
//   QueryParser parser(schema, {title, body}, tokenizers);
//   parser.set_field_boost(title, 3.0f);
//   parser.set_conjunction_by_default();
//   auto [query, errors] = parser.parse_query_lenient("budget -draft");
#ifndef SKELVAN_QUERY_QUERY_PARSER_H_
#define SKELVAN_QUERY_QUERY_PARSER_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "skelvan/query/phrase_query.h"
#include "skelvan/query/query.h"
#include "skelvan/query/query_parser_error.h"
#include "skelvan/schema/field.h"
#include "skelvan/schema/schema.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace skelvan::query {

// The most a query's boosts may multiply a score by, from the root down to a
// leaf (field boosts apart). A factor written beyond it, or too long to be a
// float at all, is cut down to it, so scores stay finite and comparable.
inline constexpr double kMaxBoost = 1e6;

// The fuzzy matching of a field's words, in place of exact terms.
struct FuzzySettings {
  bool prefix = false;                  // match words that begin like the text
  uint8_t distance = 1;                 // the most edits allowed
  bool transposition_cost_one = false;  // a swap of neighbours is one edit
};

// Which terms of an exact phrase (no slop, no prefix) of one field need no
// postings, in the sense of PhraseQuery::new_with_implied_terms: one flag per
// term in the order given, or no flags when every term is to be matched.
// Only the field's analyzer knows when one term's presence vouches for
// another's, so the rule comes from whoever registered that analyzer. It
// must leave at least one term unflagged, and is called by every thread
// that parses with the parser.
using ImpliedTermsRule = std::function<std::vector<bool>(std::span<const PhraseTerm> terms)>;

// A query and the problems met building it, in the order met.
struct LenientQuery {
  std::unique_ptr<Query> query;  // never null
  std::vector<QueryParserError> errors;
};

class QueryParser {
 public:
  // A parser searching `default_fields` (in that order) for every word
  // written without a field, analyzing text with `tokenizers`. Conjunction
  // by default starts off; no boosts, no fuzzy settings.
  QueryParser(schema::Schema schema, std::vector<schema::Field> default_fields,
              tokenizer::TokenizerManager tokenizers);

  // Words given no role are required (true) or optional (false).
  void set_conjunction_by_default(bool on = true) { conjunction_by_default_ = on; }
  // Scales the scores of `field`'s matches; replaces any earlier boost. A
  // factor beyond kMaxBoost in size is cut to it, and one that is not a
  // number counts as 1.
  void set_field_boost(schema::Field field, float boost);
  // Makes `field`'s words match fuzzily; replaces any earlier settings.
  void set_field_fuzzy(schema::Field field, FuzzySettings settings);
  // Lets `rule` name the terms of the exact phrases of `field`, a text
  // field, that need no postings; replaces any earlier rule, and an empty
  // rule removes it. Phrases with a slop or a prefix never ask it: their
  // terms do not all stand at fixed offsets.
  void set_field_implied_terms(schema::Field field, ImpliedTermsRule rule);

  // The query of `text` and every problem met, syntax problems first. Never
  // fails: a text of which nothing could be read gives the empty query.
  // Read-only: several threads may parse with one parser at once.
  LenientQuery parse_query_lenient(std::string_view text) const;

  // The query of `text` when it reads without any problem, otherwise the
  // first problem the lenient parse met.
  std::expected<std::unique_ptr<Query>, QueryParserError> parse_query(std::string_view text) const;

  const schema::Schema& schema() const { return schema_; }
  const std::vector<schema::Field>& default_fields() const { return default_fields_; }
  bool conjunction_by_default() const { return conjunction_by_default_; }
  const tokenizer::TokenizerManager& tokenizers() const { return tokenizers_; }
  // The field's boost; 1.0 when none was set.
  float field_boost(schema::Field field) const;
  // The field's fuzzy settings, or nothing.
  std::optional<FuzzySettings> field_fuzzy(schema::Field field) const;
  // The field's implied-terms rule, or null when it has none.
  const ImpliedTermsRule* field_implied_terms(schema::Field field) const;

 private:
  schema::Schema schema_;
  std::vector<schema::Field> default_fields_;        // searched by words without a field
  bool conjunction_by_default_ = false;              // role of a clause given none: Must or Should
  tokenizer::TokenizerManager tokenizers_;           // the analyzers named by the fields
  std::unordered_map<schema::Field, float> boosts_;  // finite; 1.0 when absent
  std::unordered_map<schema::Field, FuzzySettings> fuzzy_;             // none set in the program
  std::unordered_map<schema::Field, ImpliedTermsRule> implied_terms_;  // per field, non-null
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_QUERY_PARSER_H_
