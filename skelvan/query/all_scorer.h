// AllScorer: every document of a segment, deleted ones included, 0 to
// max_doc - 1. It has no score of its own: the all query always wraps it in
// a BoostScorer, which scores each document with the boost.
#ifndef SKELVAN_QUERY_ALL_SCORER_H_
#define SKELVAN_QUERY_ALL_SCORER_H_

#include <cstdint>

#include "skelvan/query/scorer.h"

namespace skelvan::query {

class AllScorer final : public Scorer {
 public:
  // Stands on document 0, or on DOC_SET_END when max_doc is 0.
  explicit AllScorer(uint32_t max_doc) : doc_(max_doc > 0 ? 0 : DOC_SET_END), max_doc_(max_doc) {}

  DocId advance() override {
    doc_ = doc_ + 1 < max_doc_ ? doc_ + 1 : DOC_SET_END;
    return doc_;
  }
  // Whole buffers of consecutive ids, without looking at each, while more
  // than 64 documents remain.
  size_t fill_buffer(DocBuffer buffer) override;
  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override { return max_doc_; }

  // 1.0: the boost scorer around it makes this the boost.
  Score score() override { return 1.0f; }
  Score score_bound() const override { return 1.0f; }

 private:
  DocId doc_;         // the current document
  uint32_t max_doc_;  // the segment's documents
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_ALL_SCORER_H_
