// Bm25Weight: everything about one term (or the terms of one phrase) that
// BM25 needs and that does not depend on the document.
//
// In single precision, in this order of operations (the term scorer, the
// block maxima of the postings and block-WAND must agree bit for bit):
//   idf(n, N)  = ln(1 + (f32(N - n) + 0.5) / (f32(n) + 0.5))
//   weight     = idf * (K1 + 1) * boost
//   cache[id]  = (f32(dl(id)) * B / avgdl + (1 - B)) * K1   for the 256 ids
//   score      = weight * (f32(tf) / (cache[id] + f32(tf)))
// with K1 = 1.2, B = 0.75, dl(id) the token count of field-norm id `id`,
// and avgdl the field's average length. Scoring a document is one table
// read, an addition, a division and a multiplication.
//
// Read-only once built; one weight serves every segment of a search.
#ifndef SKELVAN_SCORING_BM25_WEIGHT_H_
#define SKELVAN_SCORING_BM25_WEIGHT_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "skelvan/error/skelvan_error.h"
#include "skelvan/schema/term.h"
#include "skelvan/scoring/bm25_statistics_provider.h"
#include "skelvan/scoring/explanation.h"
#include "skelvan/scoring/score.h"

namespace skelvan::scoring {

// ln(1 + (N - n + 0.5) / (n + 0.5)) in f32, N - n taken in u64.
// REQUIRES: doc_freq <= total_num_docs.
Score idf(uint64_t doc_freq, uint64_t total_num_docs);

class Bm25Weight {
 public:
  static constexpr Score kK1 = 1.2f;
  static constexpr Score kB = 0.75f;
  static constexpr Score kK1PlusOne = 2.2f;

  // The weight of one term, or of the terms of a phrase (their idfs summed),
  // from the provider's statistics of the first term's field: the average
  // length is total_num_tokens / total_num_docs. The provider is asked in
  // that order, then for each term's doc_freq; its first error is returned.
  // REQUIRES: at least one term, all of one field (otherwise the program
  // stops with "Bm25 requires at least one term" or "All terms must belong
  // to the same field.").
  static SkelvanResult<Bm25Weight> for_terms(const Bm25StatisticsProvider& statistics,
                                             std::span<const schema::Term> terms);
  // The same over terms held elsewhere (a phrase's, beside their offsets).
  // REQUIRES: as above, every pointer non-null.
  static SkelvanResult<Bm25Weight> for_term_pointers(const Bm25StatisticsProvider& statistics,
                                                     std::span<const schema::Term* const> terms);

  // The weight of one term found in `doc_freq` of `total_num_docs` documents,
  // which can explain its idf (built only when asked: a search builds a
  // weight for every term of every field and explains none of them).
  static Bm25Weight for_one_term(uint64_t doc_freq, uint64_t total_num_docs,
                                 Score average_fieldnorm);

  // The weight of an idf given with its explanation: weight =
  // value(idf_explanation) * (K1 + 1). A search that needs no scores builds
  // its term weights this way with a constant idf.
  static Bm25Weight from_idf_explanation(Explanation idf_explanation, Score average_fieldnorm);

  // The same numbers without the explanation (block maxima of the postings).
  static Bm25Weight for_one_term_without_explain(uint64_t doc_freq, uint64_t total_num_docs,
                                                 Score average_fieldnorm);

  // A copy whose weight is multiplied by `boost`; the cache and the idf's
  // explanation are unchanged (an explanation given is shared, not
  // copied): every scorer of every segment of a search takes such a copy.
  Bm25Weight boost_by(Score boost) const;

  // The BM25 score of a document of field-norm id `fieldnorm_id` in which
  // the term occurs `term_freq` times.
  Score score(uint8_t fieldnorm_id, uint32_t term_freq) const {
    return weight_ * tf_factor(fieldnorm_id, term_freq);
  }

  // tf / (cache[id] + tf): the part of the score that varies per document.
  Score tf_factor(uint8_t fieldnorm_id, uint32_t term_freq) const {
    const auto tf = static_cast<Score>(term_freq);
    return tf / (cache_[fieldnorm_id] + tf);
  }

  // No document scores higher: the score of id 255 with a term frequency of
  // that id's token count (2,013,265,944).
  Score max_score() const;

  // A bound on the score of every document of a postings block whose
  // maximum pair (fieldnorm_id, term_freq) was chosen, when the segment was
  // written, as the pair of highest tf_factor under the segment's own
  // average length `chosen_with_average`. Under this weight's average the
  // ranking of pairs can differ (a search over several segments averages
  // them all), so the stored pair bounds the block only after a correction:
  //   equal averages   score(fieldnorm_id, term_freq), bit for bit the
  //                    score of the block's best document;
  //   larger average   the factor may grow, by at most the ratio of the two
  //                    averages (capped at 1), plus a margin for rounding;
  //   smaller average  every factor shrinks: the stored factor, plus the
  //                    margin.
  // An average that is not a positive finite number gives max_score().
  Score block_max_score(uint8_t fieldnorm_id, uint32_t term_freq, Score chosen_with_average) const;

  // The score of (fieldnorm_id, term_freq) with how it was computed.
  Explanation explain(uint8_t fieldnorm_id, uint32_t term_freq) const;

  Score weight() const { return weight_; }
  Score average_fieldnorm() const { return average_fieldnorm_; }
  // The length normalisation of every field-norm id.
  const std::array<Score, 256>& cache() const { return cache_; }
  // How the idf was found, built anew at each call; none for weights built
  // without explanation.
  std::optional<Explanation> idf_explanation() const;

 private:
  // What the idf's explanation is built from.
  struct IdfSource {
    enum class Kind : uint8_t {
      kNone,     // built without explanation (block maxima)
      kOneTerm,  // one term's idf from its counts
      kSummed,   // the idfs of a phrase's terms, summed
      kGiven,    // an explanation given whole
    };
    Kind kind = Kind::kNone;
    Score idf = 0.0f;                          // the idf explained
    uint64_t doc_freq = 0;                     // kOneTerm: n
    uint64_t total_num_docs = 0;               // kOneTerm: N
    std::shared_ptr<const Explanation> given;  // kGiven: the explanation, shared by copies
  };

  Bm25Weight(IdfSource idf_source, Score average_fieldnorm);

  // for_terms over `count` terms, the i-th being term_at(i).
  template <class TermAt>
  static SkelvanResult<Bm25Weight> for_terms_at(const Bm25StatisticsProvider& statistics,
                                                size_t count, TermAt term_at);

  IdfSource idf_source_;          // how the idf was found
  Score weight_;                  // idf * (K1 + 1) * boost
  std::array<Score, 256> cache_;  // (dl(id) * B / avgdl + 1 - B) * K1 per id
  Score average_fieldnorm_;       // avgdl
};

}  // namespace skelvan::scoring

#endif  // SKELVAN_SCORING_BM25_WEIGHT_H_
