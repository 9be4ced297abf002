#include "skelvan/indexer/stamper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace skelvan::indexer {
namespace {

TEST(StamperTest, HandsOutItsStartThenCountsUp) {
  const Stamper from_zero(0);
  EXPECT_EQ(from_zero.stamp(), 0u);
  EXPECT_EQ(from_zero.stamp(), 1u);
  EXPECT_EQ(from_zero.stamp(), 2u);
  EXPECT_EQ(Stamper(4).stamp(), 4u);
}

TEST(StamperTest, CopiesShareOneCounter) {
  const Stamper writer(10);
  const Stamper updater = writer;  // the segment updater's share
  EXPECT_EQ(writer.stamp(), 10u);
  EXPECT_EQ(updater.stamp(), 11u);  // a merge consideration takes one too
  EXPECT_EQ(writer.stamp(), 12u);
}

TEST(StamperTest, ThreadsDrawingAtOnceGetUniqueIncreasingStamps) {
  constexpr int kThreads = 6;
  constexpr int kDrawsPerThread = 20'000;
  constexpr OperationStamp kStart = 1'000;
  const Stamper stamper(kStart);
  std::vector<std::vector<OperationStamp>> drawn(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&stamper, &mine = drawn[t]] {
        mine.reserve(kDrawsPerThread);
        for (int i = 0; i < kDrawsPerThread; ++i) mine.push_back(stamper.stamp());
      });
    }
  }
  std::vector<OperationStamp> all;
  for (const auto& mine : drawn) {
    // Calls made one after another by one thread keep their order.
    EXPECT_EQ(std::ranges::adjacent_find(mine, std::ranges::greater_equal()), mine.end());
    all.insert(all.end(), mine.begin(), mine.end());
  }
  // Together the threads used every stamp from the start exactly once.
  std::ranges::sort(all);
  ASSERT_EQ(all.size(), size_t{kThreads} * kDrawsPerThread);
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], kStart + i);
  EXPECT_EQ(stamper.stamp(), kStart + all.size());
}

TEST(StamperDeathTest, AnExhaustedCounterStopsInsteadOfStartingOver) {
  constexpr OperationStamp kMax = std::numeric_limits<OperationStamp>::max();
  const Stamper stamper(kMax - 1);
  EXPECT_EQ(stamper.stamp(), kMax - 1);
  EXPECT_DEATH(stamper.stamp(), "the operation stamp counter is exhausted");
}

}  // namespace
}  // namespace skelvan::indexer
