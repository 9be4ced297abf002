// Seeded pseudo-random numbers for the benchmark corpus. Every draw is plain
// integer arithmetic, so one seed gives the same sequence with any compiler,
// standard library or machine; nothing here goes through <random>.
#ifndef VELMO_BENCH_CORPUS_RNG_H_
#define VELMO_BENCH_CORPUS_RNG_H_

#include <cstdint>

namespace velmo::corpus {

// SplitMix64: a 64-bit counter passed through a strong mixing function. Used
// to expand one seed into the state of Rng and to derive independent streams.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    state_ += 0x9e3779b97f4a7c15ULL;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;  // advanced by the golden-ratio increment on each draw
};

// xoshiro256**: the generator behind every decision the corpus makes.
class Rng {
 public:
  explicit Rng(uint64_t seed) {
    SplitMix64 expand(seed);
    for (uint64_t& word : s_) word = expand.next();
  }

  // A generator for stream `stream` of `seed`: streams of one seed are
  // independent, so each note can draw from its own without the others'
  // draws shifting it.
  static Rng for_stream(uint64_t seed, uint64_t stream) {
    return Rng(SplitMix64(seed ^ (stream * 0xd1b54a32d192ed03ULL)).next());
  }

  uint64_t next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // A value in [0, n); 0 when n is 0. Multiply-shift: the bias of at most
  // n / 2^64 does not matter for a corpus.
  uint64_t below(uint64_t n) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
  }

  // A value in [lo, hi]. REQUIRES: lo <= hi.
  uint64_t between(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }

  // True with probability per_mille / 1000.
  bool chance(uint32_t per_mille) { return below(1000) < per_mille; }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  uint64_t s_[4];  // never all zero: SplitMix64 cannot yield four zeros in a row
};

}  // namespace velmo::corpus

#endif  // VELMO_BENCH_CORPUS_RNG_H_
