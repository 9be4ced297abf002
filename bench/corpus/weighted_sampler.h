// WeightedSampler: draws indexes with probability proportional to integer
// weights, in constant expected time per draw.
#ifndef VELMO_BENCH_CORPUS_WEIGHTED_SAMPLER_H_
#define VELMO_BENCH_CORPUS_WEIGHTED_SAMPLER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "corpus/rng.h"

namespace velmo::corpus {

class WeightedSampler {
 public:
  // REQUIRES: at least one weight is positive and the weights sum below 2^63.
  explicit WeightedSampler(std::span<const uint64_t> weights);

  // Weights 2^40 / (rank + 2.7) for ranks 0 .. n-1: a Zipf-like law with
  // exponent 1, flattened slightly at the top. REQUIRES: n > 0.
  static WeightedSampler zipf(size_t n);

  // The two regimes of word frequencies in running text: the Zipf law above
  // for the `kernel` most frequent ranks, then a law with exponent 2 that
  // joins it there, so words past the kernel turn up far less often and
  // repeat the way a writer's vocabulary does. REQUIRES: n > 0.
  static WeightedSampler lexicon(size_t n, size_t kernel);

  // An index i, drawn with probability weights[i] / total.
  size_t sample(Rng& rng) const;

  size_t size() const { return cumulative_.size(); }

 private:
  static constexpr int kGuideBits = 14;

  std::vector<uint64_t> cumulative_;  // cumulative_[i]: sum of weights[0..i]
  std::vector<uint32_t> guide_;       // first index whose range may hold a draw
                                      // whose top kGuideBits bits are k
};

}  // namespace velmo::corpus

#endif  // VELMO_BENCH_CORPUS_WEIGHTED_SAMPLER_H_
