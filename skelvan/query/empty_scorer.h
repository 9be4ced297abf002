// EmptyScorer: matches nothing; it stands on DOC_SET_END from the start.
#ifndef SKELVAN_QUERY_EMPTY_SCORER_H_
#define SKELVAN_QUERY_EMPTY_SCORER_H_

#include "skelvan/query/scorer.h"

namespace skelvan::query {

// Keeps no position, so moving or counting changes nothing and the calls can be repeated in any
// order.
class EmptyScorer final : public Scorer {
 public:
  DocId advance() override { return DOC_SET_END; }
  // The target is ignored, as there is no match at or after it.
  DocId seek(DocId) override { return DOC_SET_END; }
  size_t fill_buffer(DocBuffer) override { return 0; }
  DocId doc() const override { return DOC_SET_END; }
  uint32_t size_hint() const override { return 0; }
  uint32_t count(const fastfield::AliveBitSet&) override { return 0; }
  uint32_t count_including_deleted() override { return 0; }
  Score score() override { return 0.0f; }
  // Equal to what score() returns, so the bound holds even if score() is called at the end.
  Score score_bound() const override { return 0.0f; }
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_EMPTY_SCORER_H_
