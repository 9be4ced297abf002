/*
 * Turns collection statistics into a BM25 weight, and that weight into scores, upper bounds and
 * explanations. The public factories differ in where the idf comes from; each records that origin
 * in an IdfSource and ends in the one constructor, which computes the weight and fills the length
 * table. Scoring then reads only these stored numbers, while idf_explanation() goes back to the
 * recorded origin when asked. block_max_score() is the one place that computes a length
 * normalisation afresh after construction, because it needs a different average.
 */
#include "skelvan/scoring/bm25_weight.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "skelvan/fieldnorm/field_norms_table.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::scoring {

namespace {

Explanation idf_explanation_of(uint64_t doc_freq, uint64_t total_num_docs) {
  // The value comes from the same idf() call on the same counts as the weight did, so the
  // explanation shows the very number used.
  Explanation explanation("idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))",
                          idf(doc_freq, total_num_docs));
  explanation.add_const("n, number of docs containing this term", static_cast<Score>(doc_freq));
  explanation.add_const("N, total number of docs", static_cast<Score>(total_num_docs));
  return explanation;
}

// (dl(id) * B / avgdl + 1 - B) * K1: the length normalisation of field-norm
// id `id` under the average length `average_fieldnorm`.
Score length_normalization(size_t id, Score average_fieldnorm) {
  // A document of exactly average length gets (0.75 + 0.25) * 1.2 = 1.2, one of twice the average
  // (1.5 + 0.25) * 1.2 = 2.1, and an empty one 0.25 * 1.2 = 0.3.
  const auto length = static_cast<Score>(fieldnorm::kFieldNormsTable[id]);
  return (length * Bm25Weight::kB / average_fieldnorm + (1.0f - Bm25Weight::kB)) * Bm25Weight::kK1;
}

bool is_positive_finite(Score value) { return std::isfinite(value) && value > 0.0f; }

}  // namespace

Score idf(uint64_t doc_freq, uint64_t total_num_docs) {
  // Each step in f32 and in this order: scores must not depend on how a
  // compiler regroups them.
  const Score absent = static_cast<Score>(total_num_docs - doc_freq) + 0.5f;
  // The halves keep the divisor above zero when no document has the term. For n = 2 and N = 10 the
  // result is ln(1 + 8.5 / 2.5) = ln(4.4), about 1.48; the 1 inside the logarithm keeps it
  // positive even when n = N.
  const Score present = static_cast<Score>(doc_freq) + 0.5f;
  return std::log(1.0f + absent / present);
}

// weight_ reads the member idf_source_, not the parameter, which has already been moved from. This
// relies on idf_source_ being declared before weight_ in the class, since members are initialised
// in declaration order.
Bm25Weight::Bm25Weight(IdfSource idf_source, Score average_fieldnorm)
    : idf_source_(std::move(idf_source)),
      weight_(idf_source_.idf * kK1PlusOne),
      average_fieldnorm_(average_fieldnorm) {
  for (size_t id = 0; id < cache_.size(); ++id) {
    cache_[id] = length_normalization(id, average_fieldnorm);
  }
}

Bm25Weight Bm25Weight::from_idf_explanation(Explanation idf_explanation, Score average_fieldnorm) {
  // The value is read before the explanation is moved into shared ownership below.
  const Score idf = idf_explanation.value();
  IdfSource source;
  source.kind = IdfSource::Kind::kGiven;
  source.idf = idf;
  source.given = std::make_shared<const Explanation>(std::move(idf_explanation));
  return Bm25Weight(std::move(source), average_fieldnorm);
}

template <class TermAt>
SkelvanResult<Bm25Weight> Bm25Weight::for_terms_at(const Bm25StatisticsProvider& statistics,
                                                   size_t count, TermAt term_at) {
  // This has to precede term_at(0), which would read past the end of an empty span.
  SKELVAN_CHECK(count > 0, "Bm25 requires at least one term");
  const schema::Field field = term_at(0).field();
  for (size_t i = 0; i < count; ++i) {
    SKELVAN_CHECK(term_at(i).field() == field, "All terms must belong to the same field.");
  }

  auto total_num_tokens = statistics.total_num_tokens(field);
  if (!total_num_tokens) return std::unexpected(std::move(total_num_tokens.error()));
  auto total_num_docs = statistics.total_num_docs();
  if (!total_num_docs) return std::unexpected(std::move(total_num_docs.error()));
  const Score average_fieldnorm =
      static_cast<Score>(*total_num_tokens) / static_cast<Score>(*total_num_docs);

  // A single term keeps its n and N so that its idf can be explained from them; for several terms
  // only the sum is kept, and the explanation is a bare number.
  if (count == 1) {
    auto doc_freq = statistics.doc_freq(term_at(0));
    if (!doc_freq) return std::unexpected(std::move(doc_freq.error()));
    return for_one_term(*doc_freq, *total_num_docs, average_fieldnorm);
  }
  Score idf_sum = 0.0f;
  for (size_t i = 0; i < count; ++i) {
    auto doc_freq = statistics.doc_freq(term_at(i));
    if (!doc_freq) return std::unexpected(std::move(doc_freq.error()));
    idf_sum += idf(*doc_freq, *total_num_docs);
  }
  IdfSource source;
  source.kind = IdfSource::Kind::kSummed;
  source.idf = idf_sum;
  return Bm25Weight(std::move(source), average_fieldnorm);
}

SkelvanResult<Bm25Weight> Bm25Weight::for_terms(const Bm25StatisticsProvider& statistics,
                                                std::span<const schema::Term> terms) {
  // The explicit reference return type matters: without it the lambda would return a copy of the
  // term at each call.
  return for_terms_at(statistics, terms.size(),
                      [&](size_t i) -> const schema::Term& { return terms[i]; });
}

SkelvanResult<Bm25Weight> Bm25Weight::for_term_pointers(
    const Bm25StatisticsProvider& statistics, std::span<const schema::Term* const> terms) {
  return for_terms_at(statistics, terms.size(),
                      [&](size_t i) -> const schema::Term& { return *terms[i]; });
}

Bm25Weight Bm25Weight::for_one_term(uint64_t doc_freq, uint64_t total_num_docs,
                                    Score average_fieldnorm) {
  IdfSource source;
  source.kind = IdfSource::Kind::kOneTerm;
  source.idf = idf(doc_freq, total_num_docs);
  source.doc_freq = doc_freq;
  source.total_num_docs = total_num_docs;
  return Bm25Weight(std::move(source), average_fieldnorm);
}

Bm25Weight Bm25Weight::for_one_term_without_explain(uint64_t doc_freq, uint64_t total_num_docs,
                                                    Score average_fieldnorm) {
  IdfSource source;
  // The kind stays kNone, so idf_explanation() gives nothing and explain() leaves out the idf
  // detail.
  source.idf = idf(doc_freq, total_num_docs);
  return Bm25Weight(std::move(source), average_fieldnorm);
}

Bm25Weight Bm25Weight::boost_by(Score boost) const {
  Bm25Weight boosted = *this;
  // The factor applies to the current weight, so boosts multiply: 2 and then 3 gives 6.
  boosted.weight_ = weight_ * boost;
  return boosted;
}

std::optional<Explanation> Bm25Weight::idf_explanation() const {
  switch (idf_source_.kind) {
    case IdfSource::Kind::kNone:
      return std::nullopt;
    case IdfSource::Kind::kOneTerm:
      return idf_explanation_of(idf_source_.doc_freq, idf_source_.total_num_docs);
    case IdfSource::Kind::kSummed:
      return Explanation("idf", idf_source_.idf);
    case IdfSource::Kind::kGiven:
      // Returns a copy, which the caller may move from without disturbing the explanation shared
      // between weights.
      return *idf_source_.given;
  }
  return std::nullopt;
}

// When the term frequency equals the length dl, the factor is 1 / (1 + 0.9 / avgdl + 0.3 / dl),
// which rises with dl, so the largest id is the one to take.
Score Bm25Weight::max_score() const { return score(255, fieldnorm::id_to_token_count(255)); }

Score Bm25Weight::block_max_score(uint8_t fieldnorm_id, uint32_t term_freq,
                                  Score chosen_with_average) const {
  // Exact comparison is intended: equal averages give identical table entries, so no margin is
  // needed. A NaN is unequal even to itself and falls through to the next test.
  if (chosen_with_average == average_fieldnorm_) return score(fieldnorm_id, term_freq);
  if (!is_positive_finite(chosen_with_average) || !is_positive_finite(average_fieldnorm_)) {
    return max_score();
  }
  // A factor is tf / (tf + a * dl + b) with a = K1 * B / avgdl: raising the
  // average to avgdl' shrinks a by avgdl / avgdl', so the denominator keeps
  // at least that share of itself and the factor grows by at most
  // avgdl' / avgdl. The margin of a few units in the last place covers the
  // roundings of this bound and of the document's own score.
  constexpr Score kRoundingMargin = 1.0f + 1e-6f;
  const auto tf = static_cast<Score>(term_freq);
  const Score stored_factor = tf / (length_normalization(fieldnorm_id, chosen_with_average) + tf);
  // For a stored pair of length 10 and frequency 1, chosen with average 10 and searched with
  // average 20, the stored factor is 1 / 2.2 = 0.455 and growth is 2, giving a bound of about
  // 0.909; the pair's own factor is now 1 / 1.75 = 0.571. With the averages swapped, growth is
  // held at 1.
  const Score growth = std::max(1.0f, average_fieldnorm_ / chosen_with_average);
  return weight_ * std::min(1.0f, stored_factor * growth * kRoundingMargin);
}

Explanation Bm25Weight::explain(uint8_t fieldnorm_id, uint32_t term_freq) const {
  const auto tf = static_cast<Score>(term_freq);
  // The same expression as tf_factor(), so the explained value equals what score() returns for
  // this pair. Keep the two in step.
  const Score factor = tf / (cache_[fieldnorm_id] + tf);

  Explanation tf_explanation("freq / (freq + k1 * (1 - b + b * dl / avgdl))", factor);
  tf_explanation.add_const("freq, occurrences of term within document", tf);
  tf_explanation.add_const("k1, term saturation parameter", kK1);
  tf_explanation.add_const("b, length normalization parameter", kB);
  tf_explanation.add_const("dl, length of field",
                           static_cast<Score>(fieldnorm::id_to_token_count(fieldnorm_id)));
  tf_explanation.add_const("avgdl, average length of field", average_fieldnorm_);

  Explanation explanation("TermQuery, product of...", weight_ * factor);
  explanation.add_const("(K1+1)", kK1PlusOne);
  if (std::optional<Explanation> idf = idf_explanation()) explanation.add_detail(std::move(*idf));
  explanation.add_detail(std::move(tf_explanation));
  return explanation;
}

}  // namespace skelvan::scoring
