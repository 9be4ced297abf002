/*
 * Pins the worker plan with a table of processor counts and budgets, the bounds of a worker's
 * share with their error texts, and the processor count with a thread restricted to one processor.
 */
#include "skelvan/writer/worker_plan.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace skelvan::writer {
namespace {

TEST(WorkerPlanTest, WorkersAndTheirShareFollowProcessorsAndBudget) {
  struct Case {
    size_t processors;
    uint64_t budget;
    size_t threads;
    uint64_t per_thread;
  };
  // For 8 processors and 50,000,000 bytes, an eighth is under the minimum, so 50,000,000 /
  // 15,000,000 gives 3 workers with 16,666,666 each. Exactly 120,000,000 still feeds 8, and one
  // byte less drops to 7.
  const Case cases[] = {
      {8, 50'000'000, 3, 16'666'666},      {3, 50'000'000, 3, 16'666'666},
      {2, 50'000'000, 2, 25'000'000},      {1, 50'000'000, 1, 50'000'000},
      {8, 120'000'000, 8, 15'000'000},     {8, 119'999'999, 7, 17'142'857},
      {64, 1'000'000'000, 8, 125'000'000}, {8, 14'999'999, 1, 14'999'999},
      {0, 50'000'000, 1, 50'000'000},
  };
  for (const Case& c : cases) {
    const WorkerPlan plan = plan_workers(c.processors, c.budget);
    EXPECT_EQ(plan.thread_count, c.threads) << c.processors << " " << c.budget;
    EXPECT_EQ(plan.per_thread_budget, c.per_thread) << c.processors << " " << c.budget;
  }
}

TEST(WorkerPlanTest, AWorkersShareMustLieWithinTheArenasBounds) {
  EXPECT_TRUE(check_per_thread_budget(15'000'000).has_value());
  EXPECT_TRUE(check_per_thread_budget(4'293'967'294).has_value());
  const auto too_small = check_per_thread_budget(14'999'999);
  ASSERT_FALSE(too_small.has_value());
  EXPECT_EQ(too_small.error().kind(), SkelvanError::Kind::kInvalidArgument);
  EXPECT_EQ(too_small.error().text(),
            "The memory arena in bytes per thread needs to be at least 15000000.");
  const auto too_large = check_per_thread_budget(4'293'967'295);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().text(),
            "The memory arena in bytes per thread cannot exceed 4293967295");
}

TEST(WorkerPlanTest, ProcessorsAreThoseThisProcessMayRunOn) {
  EXPECT_GE(available_processors(), 1u);
  // A thread pinned to one processor counts one, whatever the machine has.
  size_t pinned = 0;
  // The affinity set here belongs to this thread alone, so the test's main thread keeps its own
  // mask. Joining at once makes pinned readable below.
  std::jthread([&pinned] {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
    // Searches for a processor already allowed, since processor 0 may be outside the mask.
    int first = 0;
    while (!CPU_ISSET(first, &mask)) ++first;
    CPU_ZERO(&mask);
    CPU_SET(first, &mask);
    ASSERT_EQ(sched_setaffinity(0, sizeof(mask), &mask), 0);
    pinned = available_processors();
  }).join();
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace skelvan::writer
