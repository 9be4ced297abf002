// ConstScorer: a doc set whose every document scores one constant. Range
// and automaton queries score their bit sets and fast-field doc sets so.
#ifndef SKELVAN_QUERY_CONST_SCORER_H_
#define SKELVAN_QUERY_CONST_SCORER_H_

#include <concepts>
#include <utility>

#include "skelvan/query/scorer.h"

namespace skelvan::query {

template <std::derived_from<DocSet> D>
class ConstScorer final : public Scorer {
 public:
  ConstScorer(D doc_set, Score score) : doc_set_(std::move(doc_set)), score_(score) {}

  // Moves are those of the doc set; fill_buffer and the counts are the
  // bodies of DocSet over them.
  DocId advance() override { return doc_set_.advance(); }
  DocId seek(DocId target) override { return doc_set_.seek(target); }
  DocId doc() const override { return doc_set_.doc(); }
  uint32_t size_hint() const override { return doc_set_.size_hint(); }
  SizeHintBounds size_hint_bounds() const override { return doc_set_.size_hint_bounds(); }
  SkelvanResult<void> status() const override { return doc_set_.status(); }

  Score score() override { return score_; }
  Score score_bound() const override { return score_; }
  const void* type_tag() const override { return &kScorerTypeTag<ConstScorer>; }

  // The matches, for callers that walk them by the doc set's own means (a
  // union draining a bit set by whole words).
  D& doc_set() { return doc_set_; }
  const D& doc_set() const { return doc_set_; }

 private:
  D doc_set_;    // the matches
  Score score_;  // the score of each
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_CONST_SCORER_H_
