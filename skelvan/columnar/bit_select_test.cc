/*
 * Checks the population count and the select against a plain loop over the bits, for chosen edge
 * words and for random ones from a fixed seed.
 */
#include "skelvan/columnar/bit_select.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace skelvan::columnar {
namespace {

TEST(BitSelect, AgreesWithABitByBitCount) {
  std::mt19937_64 rng(9);
  std::vector<uint64_t> words = {
      0, 1, ~uint64_t{0}, uint64_t{1} << 63, 0x8000'0000'0000'0001, 0x00FF'0000'0000'FF00};
  for (int i = 0; i < 2'000; ++i) words.push_back(rng() & rng());  // sparser words too
  for (uint64_t w : words) {
    std::vector<uint32_t> set_bits;
    for (uint32_t i = 0; i < 64; ++i) {
      if ((w >> i) & 1) set_bits.push_back(i);
    }
    ASSERT_EQ(popcount64(w), set_bits.size()) << w;
    // k runs past 63 so that both ways to get 64 are met: too few set bits, and the early return
    // for k >= 64.
    for (uint32_t k = 0; k < 66; ++k) {
      const uint32_t expected = k < set_bits.size() ? set_bits[k] : 64;
      ASSERT_EQ(select_in_word(w, k), expected) << w << " k=" << k;
    }
  }
  EXPECT_EQ(select_in_word(~uint64_t{0}, 1'000), 64u);
}

}  // namespace
}  // namespace skelvan::columnar
