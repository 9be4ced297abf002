// PhraseQuery: the documents in which two or more terms of one text field
// occur at fixed relative positions, give or take a slop. The query parser
// builds one for a quoted run of two or more tokens.
//
// The slop is a budget of position displacement: "a b" with slop 1 also
// finds "a x b", and with slop 2 "b a" (a swap costs two). Scores are BM25
// with the number of phrase occurrences as the term frequency; see
// phrase_scorer.h for how occurrences are counted.
#ifndef SKELVAN_QUERY_PHRASE_QUERY_H_
#define SKELVAN_QUERY_PHRASE_QUERY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/query/query.h"
#include "skelvan/schema/field.h"
#include "skelvan/schema/term.h"

namespace skelvan::query {

class PhraseWeight;

// (position offset within the phrase, term).
using PhraseTerm = std::pair<uint64_t, schema::Term>;

class PhraseQuery final : public Query {
 public:
  // The phrase of `terms`, sorted by offset (equal offsets keep their
  // order), its field that of the first term. REQUIRES: two or more terms,
  // all of one field; otherwise the program stops.
  static PhraseQuery new_with_offset_and_slop(std::vector<PhraseTerm> terms, uint32_t slop);
  // The same phrase where the terms flagged in `implied` need no postings:
  // the caller vouches that every document in which the other terms form
  // the phrase holds each implied term at its offset at least as often as
  // the phrase occurs there (a shorter n-gram inside a longer one of the
  // same word), so the matches and phrase counts are those of the other
  // terms alone. Implied terms still count in the weight (idf, explanation)
  // and are visited as query terms. REQUIRES: as new_with_offset_and_slop,
  // one flag per term, at least one term not implied.
  static PhraseQuery new_with_implied_terms(std::vector<PhraseTerm> terms,
                                            std::vector<bool> implied, uint32_t slop);

  std::unique_ptr<Query> box_clone() const override { return std::make_unique<PhraseQuery>(*this); }
  // "PhraseQuery { field: Field(0), phrase_terms: [(0, Term(...)), ...], slop: 0 }".
  std::string debug_string() const override;
  // The phrase's weight boxed (see phrase_weight).
  SkelvanResult<std::unique_ptr<Weight>> weight(const ScoringContext& context) const override;
  // The weight itself, unboxed. A field that is not a text or JSON field
  // indexed with positions is the SchemaError "Applied phrase query on field
  // {name}, which does not have positions indexed"; with scoring, the BM25
  // weight of all the terms, whose statistics' errors are returned.
  SkelvanResult<PhraseWeight> phrase_weight(const ScoringContext& context) const;
  // Every term in order, positions needed.
  void query_terms(const TermVisitor& visitor) const override;

  schema::Field field() const { return field_; }
  const std::vector<PhraseTerm>& phrase_terms() const { return *phrase_terms_; }
  uint32_t slop() const { return slop_; }
  // A flag per phrase term, true where the term needs no postings; empty
  // when every term is matched.
  const std::vector<bool>& implied_terms() const { return *implied_; }

 private:
  PhraseQuery(schema::Field field, std::vector<PhraseTerm> terms, uint32_t slop)
      : field_(field),
        phrase_terms_(std::make_shared<const std::vector<PhraseTerm>>(std::move(terms))),
        slop_(slop),
        implied_(std::make_shared<const std::vector<bool>>()) {}

  // The terms and flags never change once made: the query's copies and its
  // weights share them instead of copying a term each (a word's file-name
  // phrase has dozens).
  schema::Field field_;                                          // the field of every term
  std::shared_ptr<const std::vector<PhraseTerm>> phrase_terms_;  // by offset, ascending
  uint32_t slop_;                                     // the position displacement allowed
  std::shared_ptr<const std::vector<bool>> implied_;  // per term: matched by the others; or empty
};

// "[(0, Term(...)), (1, Term(...))]": the phrase terms' debug text.
std::string phrase_terms_debug(const std::vector<PhraseTerm>& terms);

// `terms` sorted by offset, equal offsets keeping their order, after
// checking that there are at least `min_terms` and that all share the first
// one's field; a check that fails stops the program with `too_few`.
std::vector<PhraseTerm> sorted_phrase_terms(std::vector<PhraseTerm> terms, size_t min_terms,
                                            const char* too_few);

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_PHRASE_QUERY_H_
