// A term's position deltas handed over in runs of any length write the same
// stream as the same deltas handed over one at a time.
#include "skelvan/postings/position_serializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "skelvan/directory/test_util.h"

namespace skelvan::postings {
namespace {

using Bytes = std::vector<uint8_t>;
using directory::testing::MemoryWrite;

// The section written for `terms`, each term's deltas handed over in runs
// whose lengths `run_length` draws (at least 1).
Bytes write_terms(const std::vector<std::vector<uint32_t>>& terms,
                  const std::function<size_t()>& run_length) {
  auto state = std::make_shared<MemoryWrite::State>();
  MemoryWrite file(state);
  PositionSerializer positions(&file);
  for (const std::vector<uint32_t>& term : terms) {
    for (size_t at = 0; at < term.size();) {
      const size_t n = std::min(term.size() - at, run_length());
      positions.write_positions_delta(std::span<const uint32_t>(term).subspan(at, n));
      at += n;
    }
    EXPECT_TRUE(positions.close_term().has_value());
  }
  EXPECT_TRUE(positions.flush().has_value());
  return state->bytes;
}

TEST(PositionSerializerTest, RunsOfDeltasWriteWhatSingleDeltasWrite) {
  std::mt19937 rng(5);
  std::vector<std::vector<uint32_t>> terms;
  std::vector<size_t> lengths = {0, 1, 2, 7, 8, 9, 120, 127, 128, 129, 255, 256, 1000};
  for (int i = 0; i < 20; ++i) lengths.push_back(rng() % 700);
  for (const size_t length : lengths) {
    std::vector<uint32_t> term;
    for (size_t i = 0; i < length; ++i) {
      term.push_back(rng() % 8 == 0 ? static_cast<uint32_t>(rng()) >> (rng() % 32) : rng() % 50);
    }
    terms.push_back(std::move(term));
  }
  const Bytes single = write_terms(terms, [] { return 1; });
  for (const size_t fixed : {2, 3, 4, 5, 8, 9, 127, 128, 129, 100'000}) {
    EXPECT_EQ(write_terms(terms, [&] { return fixed; }), single) << "runs of " << fixed;
  }
  EXPECT_EQ(write_terms(terms, [&] { return 1 + rng() % 12; }), single) << "runs of 1 to 12";
}

}  // namespace
}  // namespace skelvan::postings
