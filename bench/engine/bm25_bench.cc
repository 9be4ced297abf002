// BM25 scoring as a term scorer does it: one field-norm id and one term
// frequency per document, a million documents per pass. Also the cost of
// turning token counts into field-norm ids while indexing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "skelvan/fieldnorm/field_norms_table.h"
#include "skelvan/scoring/bm25_weight.h"

namespace {

using skelvan::fieldnorm::token_count_to_id;
using skelvan::scoring::Bm25Weight;
using skelvan::scoring::Score;

constexpr size_t kDocs = 1'000'000;

// Notes of a few to a few thousand tokens; term frequencies mostly 1 to 3.
struct Postings {
  std::vector<uint8_t> fieldnorm_ids;
  std::vector<uint32_t> term_freqs;
};

Postings make_postings() {
  std::mt19937 rng(11);
  std::lognormal_distribution<double> length(5.0, 1.2);
  std::geometric_distribution<uint32_t> extra(0.6);
  Postings postings;
  postings.fieldnorm_ids.reserve(kDocs);
  postings.term_freqs.reserve(kDocs);
  for (size_t i = 0; i < kDocs; ++i) {
    postings.fieldnorm_ids.push_back(token_count_to_id(static_cast<uint32_t>(length(rng)) + 1));
    postings.term_freqs.push_back(1 + extra(rng));
  }
  return postings;
}

void BM_Bm25ScoreMillionDocs(benchmark::State& state) {
  const Postings postings = make_postings();
  const Bm25Weight weight = Bm25Weight::for_one_term(12'000, 100'000, 180.0f);
  for (auto _ : state) {
    Score sum = 0.0f;
    for (size_t i = 0; i < kDocs; ++i) {
      sum += weight.score(postings.fieldnorm_ids[i], postings.term_freqs[i]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDocs));
}
BENCHMARK(BM_Bm25ScoreMillionDocs)->Unit(benchmark::kMillisecond);

void BM_TokenCountToId(benchmark::State& state) {
  std::mt19937 rng(5);
  std::vector<uint32_t> counts(4096);
  for (uint32_t& count : counts) count = rng() >> (rng() % 32);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (const uint32_t count : counts) sum += token_count_to_id(count);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * counts.size()));
}
BENCHMARK(BM_TokenCountToId);

}  // namespace
