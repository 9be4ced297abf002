#include "skelvan/indexer/stamper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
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

TEST(StamperConcurrencyTest, ThreadsDrawingAtOnceGetUniqueIncreasingStamps) {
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
        for (int i = 0; i < kDrawsPerThread; ++i) mine.push_back(stamper.stamp().value());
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

TEST(StamperTest, AnExhaustedCounterReportsAnErrorInsteadOfStartingOver) {
  constexpr OperationStamp kMax = std::numeric_limits<OperationStamp>::max();
  const Stamper stamper(kMax - 2);
  EXPECT_EQ(stamper.stamp(), kMax - 2);
  EXPECT_EQ(stamper.stamp(), kMax - 1);
  // Every later draw fails alike, from any copy: the counter never wraps.
  const Stamper copy = stamper;
  for (const Stamper* s : {&stamper, &copy, &stamper}) {
    const auto drawn = s->stamp();
    ASSERT_FALSE(drawn.has_value());
    EXPECT_EQ(drawn.error().kind(), SkelvanError::Kind::kSystemError);
    EXPECT_EQ(drawn.error().text(), "the operation stamp counter is exhausted");
  }
}

TEST(StamperTest, ResumingAfterACommit) {
  constexpr OperationStamp kMax = std::numeric_limits<OperationStamp>::max();
  // The first stamp after opening is the last commit's own.
  for (const OperationStamp committed : {OperationStamp{0}, OperationStamp{18}, kMax - 1}) {
    auto stamper = Stamper::resume(committed);
    ASSERT_TRUE(stamper.has_value()) << committed;
    EXPECT_EQ(stamper->stamp(), committed);
  }
  // A "meta.json" recording the largest stamp leaves none to draw: damage,
  // refused when the writer opens rather than at its first operation.
  const auto refused = Stamper::resume(kMax);
  ASSERT_FALSE(refused.has_value());
  ASSERT_EQ(refused.error().kind(), SkelvanError::Kind::kDataCorruption);
  EXPECT_EQ(refused.error().corruption().filepath(), std::filesystem::path("meta.json"));
  EXPECT_EQ(refused.error().corruption().comment(),
            "opstamp 18446744073709551615 leaves no operation stamp to draw");
}

}  // namespace
}  // namespace skelvan::indexer
