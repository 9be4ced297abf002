// The ceilings kept by field-norm id against the bound worked out anew.
#include "skelvan/query/phrase_ceilings.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace skelvan::query {
namespace {

using scoring::Bm25Weight;
using scoring::Score;

struct WeightCase {
  const char* name;
  uint64_t doc_freq;
  uint64_t total_num_docs;
  Score average_fieldnorm;
  Score boost;
};

// Counts from the common one to past any field length, with zero and the
// counts next to one, where a bound for one count could be mistaken for
// another's.
const std::vector<uint32_t> kCounts = {
    1, 0, 2, 3, 17, 1000, 4096, 65535, 2'013'265'944, std::numeric_limits<uint32_t>::max()};

class PhraseCeilingsTest : public testing::TestWithParam<WeightCase> {};

// Every id, every count, the table filled in either order and asked again
// once filled: the same bits as the bound worked out anew, each time.
TEST_P(PhraseCeilingsTest, EveryNormIdGivesTheComputedBits) {
  const WeightCase& c = GetParam();
  const Bm25Weight weight =
      Bm25Weight::for_one_term(c.doc_freq, c.total_num_docs, c.average_fieldnorm).boost_by(c.boost);
  for (const bool counts_reversed : {false, true}) {
    // A fresh table per order: the first count asked of an id fills it.
    PhraseCeilings ceilings;
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < kCounts.size(); ++i) {
        const uint32_t most = kCounts[counts_reversed ? kCounts.size() - 1 - i : i];
        for (int n = 0; n < 256; ++n) {
          // Ids met out of order, the ends included.
          const auto id = static_cast<uint8_t>(pass == 0 ? 255 - n : (n * 37) % 256);
          const Score expected = PhraseCeilings::computed(weight, id, most);
          const Score got = ceilings.at(weight, id, most);
          ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(expected))
              << "id " << int{id} << " count " << most << " pass " << pass << " reversed "
              << counts_reversed;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Weights, PhraseCeilingsTest,
    testing::Values(WeightCase{"plain", 40, 100'000, 120.0f, 1.0f},
                    WeightCase{"short_fields", 3, 10, 1.5f, 1.0f},
                    WeightCase{"long_fields", 99'999, 100'000, 5000.0f, 2.5f},
                    WeightCase{"tiny_average", 1, 2, 1e-6f, 1.0f},
                    WeightCase{"negative_boost", 40, 100'000, 120.0f, -3.0f},
                    WeightCase{"zero_boost", 40, 100'000, 120.0f, 0.0f},
                    WeightCase{"negative_zero_boost", 40, 100'000, 120.0f, -0.0f},
                    WeightCase{"huge_boost", 40, 100'000, 120.0f, 3e38f},
                    WeightCase{"nan_boost", 40, 100'000, 120.0f,
                               std::numeric_limits<Score>::quiet_NaN()}),
    [](const testing::TestParamInfo<WeightCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skelvan::query
