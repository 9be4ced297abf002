// The block maximum's choice: hand-checked blocks, and the vector form (of
// a block's ids or of its documents) agreeing with the scalar loop on
// seeded random blocks, ties and factors that are not numbers.
#include "skelvan/postings/block_max_choice.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "skelvan/scoring/bm25_weight.h"

namespace skelvan::postings {
namespace {

struct Block {
  std::array<uint8_t, kBlockLen> ids{};
  std::array<uint32_t, kBlockLen> freqs{};
};

LengthCache cache_for_average(scoring::Score average) {
  return scoring::Bm25Weight::for_one_term_without_explain(10, 1000, average).cache();
}

Block uniform_block(uint8_t id, uint32_t freq) {
  Block block;
  block.ids.fill(id);
  block.freqs.fill(freq);
  return block;
}

// The scalar choice, checked against the vector form of the ids and of
// documents 3i + 1 of a field whose other documents have id 0 (the
// shortest, which would win if one of them were read).
size_t both_forms(const LengthCache& cache, const Block& block) {
  const size_t scalar = scalar::best_tf_factor_index(cache, block.ids, block.freqs);
  EXPECT_EQ(best_tf_factor_index(cache, block.ids, block.freqs), scalar);
  std::vector<uint8_t> ids_by_doc(3 * kBlockLen + 1, 0);
  std::array<uint32_t, kBlockLen> docs;
  for (size_t i = 0; i < kBlockLen; ++i) {
    docs[i] = static_cast<uint32_t>(3 * i + 1);
    ids_by_doc[docs[i]] = block.ids[i];
  }
  EXPECT_EQ(best_tf_factor_index_of_docs(cache, ids_by_doc, docs, block.freqs), scalar);
  return scalar;
}

TEST(BlockMaxChoiceTest, HandCheckedBlocks) {
  const LengthCache cache = cache_for_average(40.0f);
  struct Case {
    const char* what;
    Block block;
    size_t expected;
  };
  Block higher_freq = uniform_block(30, 1);
  higher_freq.freqs[17] = 3;
  Block shorter = uniform_block(30, 2);
  shorter.ids[64] = 10;
  Block two_best = uniform_block(30, 1);
  two_best.freqs[5] = 4;
  two_best.freqs[90] = 4;
  Block first_only = uniform_block(200, 1);
  first_only.ids[0] = 1;
  const Case cases[] = {
      {"all equal: the last", uniform_block(30, 1), kBlockLen - 1},
      {"one higher frequency", higher_freq, 17},
      {"one shorter document", shorter, 64},
      {"two equal best: the later", two_best, 90},
      {"the first alone", first_only, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(both_forms(cache, c.block), c.expected);
  }
}

TEST(BlockMaxChoiceTest, VectorFormAgreesOnRandomBlocks) {
  for (uint64_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    const LengthCache cache = cache_for_average(1.0f + static_cast<float>(rng() % 500));
    // Few distinct ids and frequencies make equal factors common.
    const uint32_t id_range = 1 + static_cast<uint32_t>(rng() % 256);
    const uint32_t freq_range = 1 + static_cast<uint32_t>(rng() % (seed % 4 == 0 ? 3 : 300));
    Block block;
    for (size_t i = 0; i < kBlockLen; ++i) {
      block.ids[i] = static_cast<uint8_t>(rng() % id_range);
      block.freqs[i] = 1 + static_cast<uint32_t>(rng() % freq_range);
    }
    both_forms(cache, block);
  }
}

TEST(BlockMaxChoiceTest, EqualFactorsOfDifferentPairsTakeTheLater) {
  // Two ids of one length: their documents tie whatever the frequency.
  LengthCache cache = cache_for_average(40.0f);
  cache[7] = cache[9];
  Block block = uniform_block(200, 1);
  block.ids[20] = 9;
  block.freqs[20] = 5;
  block.ids[100] = 7;
  block.freqs[100] = 5;
  EXPECT_EQ(both_forms(cache, block), 100u);
}

TEST(BlockMaxChoiceTest, FactorsThatAreNotNumbersAndHugeFrequencies) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    LengthCache cache;
    Block block;
  };
  LengthCache nan_at_3 = cache_for_average(40.0f);
  nan_at_3[3] = kNan;
  Block first_nan = uniform_block(30, 2);
  first_nan.ids[0] = 3;
  Block middle_nan = uniform_block(30, 2);
  middle_nan.ids[50] = 3;
  middle_nan.freqs[10] = 4;
  LengthCache infinite = cache_for_average(40.0f);
  infinite.fill(kInf);
  infinite[12] = kNan;
  Block mixed = uniform_block(40, 1);
  mixed.ids[33] = 12;
  Block huge = uniform_block(30, 1);
  huge.freqs[77] = 0x80000000u;
  huge.freqs[3] = std::numeric_limits<uint32_t>::max();
  const Case cases[] = {
      {"the first factor not a number", nan_at_3, first_nan},
      {"a factor in the middle not a number", nan_at_3, middle_nan},
      {"infinite lengths and one not a number", infinite, mixed},
      {"frequencies of 2^31 and more", cache_for_average(40.0f), huge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    both_forms(c.cache, c.block);
  }
  EXPECT_EQ(both_forms(nan_at_3, first_nan), 0u);
  // Both huge frequencies round to a factor of 1: the later one.
  EXPECT_EQ(both_forms(cache_for_average(40.0f), huge), 77u);
}

}  // namespace
}  // namespace skelvan::postings
