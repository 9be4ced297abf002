/*
 * Compares DividerU64 with the built-in / and % over edge cases, random values and the
 * neighbourhood of multiples.
 */
#include "skelvan/columnar/divider_u64.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace skelvan::columnar {
namespace {

TEST(DividerU64, MatchesHardwareDivision) {
  std::mt19937_64 rng(5);
  std::vector<uint64_t> divisors = {1, 2, 3, 5, 7, 10, 641, 1000, 6700417, UINT64_MAX,
                                    UINT64_MAX - 1, (uint64_t{1} << 63) + 1, uint64_t{1} << 63};
  for (int i = 0; i < 300; ++i) {
    // The | 1 applies after the shift and keeps the divisor odd and thus nonzero.
    divisors.push_back(rng() >> (rng() % 64) | 1);
    divisors.push_back((rng() >> (rng() % 64)) + 1);
  }
  std::vector<uint64_t> numerators = {0, 1, UINT64_MAX, UINT64_MAX - 1, uint64_t{1} << 63};
  for (int i = 0; i < 200; ++i) numerators.push_back(rng() >> (rng() % 64));
  for (uint64_t d : divisors) {
    const DividerU64 divider(d);
    for (uint64_t n : numerators) {
      ASSERT_EQ(divider.divide(n), n / d) << n << " / " << d;
      ASSERT_EQ(divider.divides(n), n % d == 0) << n << " % " << d;
    }
    // Around multiples of d, where a wrong reciprocal shows first.
    for (uint64_t k : {uint64_t{1}, uint64_t{2}, UINT64_MAX / d}) {
      // Skips multiples that would overflow: for a divisor above 2^63 only k = 1 fits.
      if (k > UINT64_MAX / d) continue;
      const uint64_t n = k * d;
      ASSERT_EQ(divider.divide(n), k);
      // One below a multiple, a quotient even slightly too high would round up to k.
      ASSERT_EQ(divider.divide(n - 1), (n - 1) / d);
    }
  }
}

}  // namespace
}  // namespace skelvan::columnar
