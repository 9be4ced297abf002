/*
 * Builds phrase queries from (offset, term) pairs and hands their state on to weights. Both
 * factories end in the same sort and checks, so a finished query holds at least two terms of one
 * field in ascending offset order. Weighing first computes the BM25 part, whose error ends the
 * call, then joins it with the terms, slop and implied flags.
 */
#include "skelvan/query/phrase_query.h"

#include <fmt/format.h>

#include <algorithm>

#include "skelvan/common/debug_text.h"
#include "skelvan/ownedbytes/check.h"
#include "skelvan/query/phrase_weight.h"

namespace skelvan::query {

std::string phrase_terms_debug(const std::vector<PhraseTerm>& terms) {
  std::string out = "[";
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("({}, {})", terms[i].first, terms[i].second.debug_string());
  }
  out += ']';
  return out;
}

std::vector<PhraseTerm> sorted_phrase_terms(std::vector<PhraseTerm> terms, size_t min_terms,
                                            const char* too_few) {
  SKELVAN_CHECK(terms.size() >= min_terms, too_few);
  // Callers must pass a min_terms of at least 1, since an empty list has no front to read.
  const schema::Field field = terms.front().second.field();
  SKELVAN_CHECK(std::all_of(terms.begin(), terms.end(),
                            [&](const PhraseTerm& term) { return term.second.field() == field; }),
                "All terms from a phrase query must belong to the same field");
  std::stable_sort(terms.begin(), terms.end(),
                   [](const PhraseTerm& a, const PhraseTerm& b) { return a.first < b.first; });
  return terms;
}

PhraseQuery PhraseQuery::new_with_offset_and_slop(std::vector<PhraseTerm> terms, uint32_t slop) {
  terms = sorted_phrase_terms(std::move(terms), 2,
                              "A phrase query is required to have strictly more than one term.");
  // Read in its own statement because the arguments below have no fixed evaluation order, and the
  // move could empty terms first.
  const schema::Field field = terms.front().second.field();
  return PhraseQuery(field, std::move(terms), slop);
}

PhraseQuery PhraseQuery::new_with_implied_terms(std::vector<PhraseTerm> terms,
                                                std::vector<bool> implied, uint32_t slop) {
  SKELVAN_CHECK(implied.size() == terms.size(), "A phrase needs one implied flag per term");
  // Two empty vectors pass the size check but stop here, as find on an empty range returns end.
  SKELVAN_CHECK(std::find(implied.begin(), implied.end(), false) != implied.end(),
                "A phrase needs a term that is not implied");
  // The flags follow their terms through the sort by offset.
  std::vector<size_t> order(terms.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Offsets {1, 0, 1} give order {1, 0, 2}, so flags {true, false, false} become {false, true,
  // false}.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return terms[a].first < terms[b].first; });
  std::vector<PhraseTerm> sorted;
  std::vector<bool> flags;
  sorted.reserve(terms.size());
  flags.reserve(terms.size());
  for (const size_t index : order) {
    sorted.push_back(std::move(terms[index]));
    flags.push_back(implied[index]);
  }
  // The terms arrive sorted and the factory's sort is stable, so it moves nothing and each flag
  // keeps its term's index.
  PhraseQuery query = new_with_offset_and_slop(std::move(sorted), slop);
  query.implied_ = std::make_shared<const std::vector<bool>>(std::move(flags));
  return query;
}

std::string PhraseQuery::debug_string() const {
  // Doubled braces are fmt's escape for one literal brace.
  return fmt::format("PhraseQuery {{ field: {}, phrase_terms: {}, slop: {} }}",
                     field_.debug_string(), phrase_terms_debug(*phrase_terms_), slop_);
}

SkelvanResult<std::unique_ptr<Weight>> PhraseQuery::weight(const ScoringContext& context) const {
  auto weight = phrase_weight(context);
  if (!weight) return std::unexpected(std::move(weight.error()));
  return std::make_unique<PhraseWeight>(std::move(*weight));
}

SkelvanResult<PhraseWeight> PhraseQuery::phrase_weight(const ScoringContext& context) const {
  auto bm25 = phrase_bm25(context, field_, *phrase_terms_, *implied_);
  if (!bm25) return std::unexpected(std::move(bm25.error()));
  return PhraseWeight(phrase_terms_, std::move(bm25->weight), slop_, std::move(bm25->term_infos),
                      implied_, std::move(bm25->late_statistics));
}

// A repeated term is visited once per copy: "a b a" makes three calls.
void PhraseQuery::query_terms(const TermVisitor& visitor) const {
  for (const auto& [offset, term] : *phrase_terms_) visitor(term, true);
}

}  // namespace skelvan::query
