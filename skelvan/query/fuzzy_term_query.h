// FuzzyTermQuery: the documents holding a term of one field within a small
// edit distance of a given text, or, in prefix mode, a term that begins
// with something within that distance.
//
// The text becomes a Levenshtein automaton over UTF-8 bytes (edits counted
// in characters), built once per weight from the process-wide builder of
// its (distance, transposition) pair, and an AutomatonWeight walks the
// field's dictionary under it: every match scores the boost alone.
#ifndef SKELVAN_QUERY_FUZZY_TERM_QUERY_H_
#define SKELVAN_QUERY_FUZZY_TERM_QUERY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "skelvan/query/query.h"
#include "skelvan/schema/term.h"

namespace skelvan::query {

class DfaWrapper;
class PrefixOneEditDocs;

class FuzzyTermQuery final : public Query {
 public:
  // Matches terms within `distance` edits of `term`'s text (0, 1 or 2); an
  // exchange of two neighbouring characters is one edit when
  // `transposition_cost_one`, else two; with `prefix`, a term matches when
  // one of its prefixes does.
  FuzzyTermQuery(schema::Term term, uint8_t distance, bool transposition_cost_one, bool prefix)
      : term_(std::move(term)),
        distance_(distance),
        transposition_cost_one_(transposition_cost_one),
        prefix_(prefix) {}

  // As above, over `automaton`: what automaton_for() built for the text of
  // `term` and these settings (unchecked), so that the queries of one text
  // on several fields build it once. Without it (null), weight() builds it.
  FuzzyTermQuery(schema::Term term, uint8_t distance, bool transposition_cost_one, bool prefix,
                 std::shared_ptr<const DfaWrapper> automaton)
      : FuzzyTermQuery(std::move(term), distance, transposition_cost_one, prefix) {
    automaton_ = std::move(automaton);
  }

  // As above, and gathering its documents with `shared` when this query is
  // one of shared's variants: its exact prefix (distance 0, `prefix`) or
  // its one edit (distance 1, an exchange one edit, whole terms), of
  // shared's word on shared's field. Otherwise `shared` is left unused.
  FuzzyTermQuery(schema::Term term, uint8_t distance, bool transposition_cost_one, bool prefix,
                 std::shared_ptr<const DfaWrapper> automaton,
                 std::shared_ptr<PrefixOneEditDocs> shared)
      : FuzzyTermQuery(std::move(term), distance, transposition_cost_one, prefix,
                       std::move(automaton)) {
    shared_ = std::move(shared);
  }

  // The Levenshtein automaton weight() walks for a query of `text` with
  // these settings; null in exact-prefix mode (distance 0 with `prefix`),
  // whose walk needs none. The one-edit automaton (distance 1, an exchange
  // one edit, whole terms) is built by the first walk that steps it
  // (DfaWrapper::one_edit_of). REQUIRES: distance <= 2, `text` valid UTF-8.
  static std::shared_ptr<const DfaWrapper> automaton_for(std::string_view text, uint8_t distance,
                                                         bool transposition_cost_one, bool prefix);

  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<FuzzyTermQuery>(*this);
  }
  // "FuzzyTermQuery { term: Term(...), distance: 1, transposition_cost_one:
  // true, prefix: false }".
  std::string debug_string() const override;
  // The AutomatonWeight of the text's automaton (prefix automaton in prefix
  // mode), whatever the context; for a JSON term, bounded to the term's
  // path. Errors, all InvalidArgument: a distance above 2 ("Levenshtein
  // distance of {} is not allowed. Choose a value less than 3"), checked
  // first; a term that is no text ("The fuzzy term query requires a string
  // term."); a JSON term of another value type ("The fuzzy term query
  // requires a string path type for a json term. Found {:?}") or not UTF-8
  // ("Failed to convert json term value bytes to utf8 string.").
  SkelvanResult<std::unique_ptr<Weight>> weight(const ScoringContext& context) const override;

  const schema::Term& term() const { return term_; }
  uint8_t distance() const { return distance_; }
  bool transposition_cost_one() const { return transposition_cost_one_; }
  bool prefix() const { return prefix_; }

 private:
  schema::Term term_;                            // the text matched; it names the field
  uint8_t distance_;                             // the most edits allowed
  bool transposition_cost_one_;                  // a swap of neighbours is one edit
  bool prefix_;                                  // match prefixes of dictionary terms
  std::shared_ptr<const DfaWrapper> automaton_;  // built beforehand, or null
  std::shared_ptr<PrefixOneEditDocs> shared_;    // gathers with a sibling variant, or null
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_FUZZY_TERM_QUERY_H_
