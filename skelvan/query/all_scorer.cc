/*
 * Fills buffers by counting up, leaving a segment's last documents to DocSet.
 */
#include "skelvan/query/all_scorer.h"

namespace skelvan::query {

size_t AllScorer::fill_buffer(DocBuffer buffer) {
  if (doc_ == DOC_SET_END) return 0;
  // Strict, so doc_ stays below max_doc_ after the step; 64 bits keep the sum from wrapping.
  if (uint64_t{doc_} + buffer.size() < max_doc_) {
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = doc_ + static_cast<DocId>(i);
    doc_ += static_cast<DocId>(buffer.size());
    return buffer.size();
  }
  return DocSet::fill_buffer(buffer);
}

}  // namespace skelvan::query
