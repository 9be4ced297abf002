// Bm25StatisticsProvider: the collection statistics a BM25 weight is built
// from. The searcher implements it over all of its segments; tests give fixed
// numbers. Every count includes deleted documents, so a term's document
// frequency never exceeds the number of documents.
#ifndef SKELVAN_SCORING_BM25_STATISTICS_PROVIDER_H_
#define SKELVAN_SCORING_BM25_STATISTICS_PROVIDER_H_

#include <cstdint>

#include "skelvan/error/skelvan_error.h"
#include "skelvan/schema/field.h"
#include "skelvan/schema/term.h"

namespace skelvan::scoring {

class Bm25StatisticsProvider {
 public:
  virtual ~Bm25StatisticsProvider() = default;

  // The number of tokens indexed in `field` over the whole index.
  virtual SkelvanResult<uint64_t> total_num_tokens(schema::Field field) const = 0;
  // The number of documents over the whole index (the sum of max_doc).
  virtual SkelvanResult<uint64_t> total_num_docs() const = 0;
  // The number of documents that contain `term`.
  virtual SkelvanResult<uint64_t> doc_freq(const schema::Term& term) const = 0;
};

}  // namespace skelvan::scoring

#endif  // SKELVAN_SCORING_BM25_STATISTICS_PROVIDER_H_
