#include "corpus/weighted_sampler.h"

#include <cstdio>
#include <cstdlib>

namespace velmo::corpus {
namespace {

// The point of [0, total) that the 64-bit draw x stands for. Monotone in x,
// so the top bits of x pick a guide bucket whose points are all at least
// the point of the bucket's first x.
uint64_t scale(uint64_t x, uint64_t total) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(x) * total) >> 64);
}

}  // namespace

WeightedSampler::WeightedSampler(std::span<const uint64_t> weights) {
  cumulative_.reserve(weights.size());
  uint64_t sum = 0;
  for (uint64_t w : weights) {
    sum += w;
    if (sum >= (uint64_t{1} << 63)) {
      std::fputs("WeightedSampler: weights sum to 2^63 or more\n", stderr);
      std::abort();
    }
    cumulative_.push_back(sum);
  }
  if (sum == 0) {
    std::fputs("WeightedSampler: no positive weight\n", stderr);
    std::abort();
  }
  // guide_[k] is the first index whose cumulative weight exceeds the lowest
  // point bucket k can draw; the draw then scans forward a step or two.
  const size_t buckets = size_t{1} << kGuideBits;
  guide_.resize(buckets);
  size_t i = 0;
  for (size_t k = 0; k < buckets; ++k) {
    const uint64_t low = scale(uint64_t{k} << (64 - kGuideBits), sum);
    while (cumulative_[i] <= low) ++i;
    guide_[k] = static_cast<uint32_t>(i);
  }
}

WeightedSampler WeightedSampler::zipf(size_t n) {
  std::vector<uint64_t> weights(n);
  for (size_t r = 0; r < n; ++r) weights[r] = (uint64_t{10} << 40) / (10 * r + 27);
  return WeightedSampler(weights);
}

WeightedSampler WeightedSampler::lexicon(size_t n, size_t kernel) {
  std::vector<uint64_t> weights(n);
  const unsigned __int128 knee = 10 * kernel + 27;
  for (size_t r = 0; r < n; ++r) {
    const unsigned __int128 at = 10 * r + 27;
    // Integer arithmetic only: the same weights on every machine.
    weights[r] = r < kernel ? static_cast<uint64_t>((uint64_t{10} << 40) / at)
                            : static_cast<uint64_t>(((uint64_t{10} << 40) * knee) / (at * at));
    if (weights[r] == 0) weights[r] = 1;
  }
  return WeightedSampler(weights);
}

size_t WeightedSampler::sample(Rng& rng) const {
  const uint64_t x = rng.next();
  const uint64_t point = scale(x, cumulative_.back());
  size_t i = guide_[x >> (64 - kGuideBits)];
  while (cumulative_[i] <= point) ++i;
  return i;
}

}  // namespace velmo::corpus
