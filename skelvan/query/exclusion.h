// Exclude: the documents of one scorer that another doc set does not hold
// (a boolean query's excluded clauses), with the first scorer's scores.
//
// The excluding doc set only moves forward, and only onto documents the
// underlying scorer offers, so excluding costs a seek per candidate and
// never a walk through the excluded documents on their own.
//
// The first document is found when first asked for, not when the scorer is
// built: a walk that takes the two sides apart (block_join.h) excludes a
// window of candidates at once, and a run of excluded documents at the
// start of a segment would otherwise be stepped through one by one before
// that walk starts.
#ifndef SKELVAN_QUERY_EXCLUSION_H_
#define SKELVAN_QUERY_EXCLUSION_H_

#include <memory>

#include "skelvan/query/scorer.h"

namespace skelvan::query {

class Exclude final : public Scorer {
 public:
  // Stands on the first document of `underlying` that `excluding` does not
  // hold, or DOC_SET_END, found on the first call that reads or moves the
  // position. `excluding` serves only as a doc set.
  Exclude(std::unique_ptr<Scorer> underlying, std::unique_ptr<Scorer> excluding);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override {
    if (!settled_) [[unlikely]]
      settle();
    return underlying_->doc();
  }
  uint32_t size_hint() const override { return underlying_->size_hint(); }
  SizeHintBounds size_hint_bounds() const override { return underlying_->size_hint_bounds(); }
  Score score() override {
    if (!settled_) [[unlikely]]
      settle();
    return underlying_->score();
  }
  Score score_bound() const override { return underlying_->score_bound(); }
  const void* type_tag() const override { return &kScorerTypeTag<Exclude>; }
  // Damage of either: an excluding set cut short would let excluded
  // documents through.
  SkelvanResult<void> status() const override;

  // The two sides, for a walk that excludes a window of candidates at once
  // (block_join.h) instead of stepping through this scorer. Taken before
  // the position is first read, the underlying side still stands on its
  // own first document, excluded or not.
  Scorer& underlying() { return *underlying_; }
  Scorer& excluding() { return *excluding_; }

 private:
  // Moves onto the first document not excluded, on the first call that
  // needs the position (doc() among them, hence const).
  void settle() const;
  // Whether `doc` (not DOC_SET_END) is excluded; moves the excluding set
  // up to it.
  bool is_excluded(DocId doc) const;
  // From `doc` on, the first document that is not excluded.
  DocId skip_excluded(DocId doc) const;

  std::unique_ptr<Scorer> underlying_;  // the documents offered
  std::unique_ptr<Scorer> excluding_;   // the documents taken away
  // excluding_'s current document: only this scorer moves it, so a
  // candidate below it is kept without a call into it.
  mutable DocId excluding_doc_;
  mutable bool settled_ = false;  // whether the first document was found
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_EXCLUSION_H_
