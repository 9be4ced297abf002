// The choice of a postings block's maximum (skip_entry.h): of the block's
// 128 documents, the one with the highest BM25 term-frequency factor
//   tf / (cache[id] + tf)
// in single precision, the later one of equals. The skip entry stores that
// document's (field-norm id, tf), so a reader's bound is bit for bit the
// score of the best document: the choice must be the same whichever way it
// is computed.
//
// Two forms give the same index: the scalar one, a loop that defines the
// choice, and the vector one the serializer uses, four factors per
// division, which falls back to the scalar loop where lanes could disagree
// with it (a factor that is not a number, a frequency of 2^31 or more).
// The vector form takes the block's ids, or its documents and the field's
// ids by document.
#ifndef SKELVAN_POSTINGS_BLOCK_MAX_CHOICE_H_
#define SKELVAN_POSTINGS_BLOCK_MAX_CHOICE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "skelvan/postings/packed_block.h"
#include "skelvan/scoring/score.h"

namespace skelvan::postings {

// The cache of a field's length normalisation, one value per field-norm id.
using LengthCache = std::array<scoring::Score, 256>;

// The index of the block's document of highest factor, the later of equals:
// document i has field-norm id `fieldnorm_ids[i]` and frequency
// `term_freqs[i]`. A factor that is not a number is never above another,
// and replaces none (so the first document stays chosen when all are).
size_t best_tf_factor_index(const LengthCache& cache,
                            std::span<const uint8_t, kBlockLen> fieldnorm_ids,
                            std::span<const uint32_t, kBlockLen> term_freqs);

// The same choice for the documents `docs` of a field whose ids are
// `ids_by_doc` (byte d: document d's id), read as the factors are made
// rather than gathered first. REQUIRES: every doc below ids_by_doc.size().
size_t best_tf_factor_index_of_docs(const LengthCache& cache, std::span<const uint8_t> ids_by_doc,
                                    std::span<const uint32_t, kBlockLen> docs,
                                    std::span<const uint32_t, kBlockLen> term_freqs);

namespace scalar {

// The same, one document at a time: the reference.
size_t best_tf_factor_index(const LengthCache& cache,
                            std::span<const uint8_t, kBlockLen> fieldnorm_ids,
                            std::span<const uint32_t, kBlockLen> term_freqs);

}  // namespace scalar

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_BLOCK_MAX_CHOICE_H_
