// FuzzyTermQuery: the documents holding a term of one field within a small
// edit distance of a given text, or, in prefix mode, a term that begins
// with something within that distance.
//
// Only the description is built so far: asking for a weight reports that
// fuzzy search cannot be executed yet.
#ifndef SKELVAN_QUERY_FUZZY_TERM_QUERY_H_
#define SKELVAN_QUERY_FUZZY_TERM_QUERY_H_

#include <cstdint>
#include <memory>
#include <string>

#include "skelvan/query/query.h"
#include "skelvan/schema/term.h"

namespace skelvan::query {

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

  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<FuzzyTermQuery>(*this);
  }
  // "FuzzyTermQuery { term: Term(...), distance: 1, transposition_cost_one:
  // true, prefix: false }".
  std::string debug_string() const override;
  // Fails: fuzzy search is not built yet (an InternalError).
  SkelvanResult<std::unique_ptr<Weight>> weight(const ScoringContext& context) const override;

  const schema::Term& term() const { return term_; }
  uint8_t distance() const { return distance_; }
  bool transposition_cost_one() const { return transposition_cost_one_; }
  bool prefix() const { return prefix_; }

 private:
  schema::Term term_;            // the text matched; it names the field
  uint8_t distance_;             // the most edits allowed
  bool transposition_cost_one_;  // a swap of neighbours is one edit
  bool prefix_;                  // match prefixes of dictionary terms
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_FUZZY_TERM_QUERY_H_
