/*
 * Checks Executor::map on the calling thread and on a pool: the order of results, which error
 * comes back, which items are visited, and what becomes of calls that throw or map again. The
 * helpers make items equal to their positions and errors that carry the item's number, so a wrong
 * order or a wrong choice of error shows in the compared value. What pool calls write in common is
 * atomic or guarded by a mutex, because they run at the same time.
 */
#include "skelvan/index/executor.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <numeric>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace skelvan::index {
namespace {

// Linux limits a thread name to 16 bytes with its terminator; "skelvan-warm-0" takes 15, so the
// names compared below come back whole.
std::string current_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

std::vector<int> numbers(int n) {
  std::vector<int> items(static_cast<size_t>(n));
  std::iota(items.begin(), items.end(), 0);
  return items;
}

SkelvanError failure(int item) { return SkelvanError::invalid_argument(std::to_string(item)); }

TEST(ExecutorTest, CallerThreadMapsInOrderAndStopsAtTheFirstError) {
  const Executor executor = Executor::single_thread();
  EXPECT_EQ(executor.kind(), Executor::Kind::kSingleThread);
  const std::vector<int> items = numbers(5);
  const auto doubled =
      executor.map([](int x) -> SkelvanResult<int> { return 2 * x; }, std::span<const int>(items));
  EXPECT_EQ(doubled.value(), (std::vector<int>{0, 2, 4, 6, 8}));

  // Needs no lock, since this executor makes its calls on the test's own thread. Item 2 is
  // recorded before it fails, and 3 and 4 are not reached.
  std::vector<int> visited;
  const auto failed = executor.map(
      [&](int x) -> SkelvanResult<int> {
        visited.push_back(x);
        if (x >= 2) return std::unexpected(failure(x));
        return x;
      },
      std::span<const int>(items));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "An invalid argument was passed: '2'");
  EXPECT_EQ(visited, (std::vector<int>{0, 1, 2}));

  const std::vector<int> none;
  EXPECT_TRUE(
      executor.map([](int x) -> SkelvanResult<int> { return x; }, std::span<const int>(none))
          ->empty());
}

TEST(ExecutorConcurrencyTest, PoolThreadsAreNamedByPrefixAndResultsKeepItemOrder) {
  auto executor = Executor::multi_thread(3, "skelvan-warm-");
  ASSERT_TRUE(executor.has_value()) << executor.error().to_string();
  EXPECT_EQ(executor->kind(), Executor::Kind::kThreadPool);
  // Three calls that wait for each other run on the three threads at once.
  std::mutex mutex;
  // Filled under `mutex`, which is released before the wait below; holding it there would keep the
  // other calls from arriving.
  std::set<std::string> names;
  std::atomic<int> arrived = 0;
  const std::vector<int> items = numbers(3);
  const auto waited = executor->map(
      [&](int x) -> SkelvanResult<int> {
        {
          std::lock_guard lock(mutex);
          names.insert(current_thread_name());
        }
        // A call keeps its thread until all three have arrived, so no thread can take two items.
        // With fewer than three threads this loop would not end.
        arrived.fetch_add(1);
        while (arrived.load() < 3) std::this_thread::yield();
        return x;
      },
      std::span<const int>(items));
  EXPECT_EQ(waited.value(), items);
  EXPECT_EQ(names, (std::set<std::string>{"skelvan-warm-0", "skelvan-warm-1", "skelvan-warm-2"}));

  // Far more items than threads, so tasks may finish in any order; each result must still land at
  // its item's index.
  const std::vector<int> many = numbers(200);
  const auto squared =
      executor->map([](int x) -> SkelvanResult<int> { return x * x; }, std::span<const int>(many));
  ASSERT_TRUE(squared.has_value());
  for (int i = 0; i < 200; ++i) EXPECT_EQ((*squared)[static_cast<size_t>(i)], i * i);
}

TEST(ExecutorConcurrencyTest, PoolReturnsTheLowestFailedItemsError) {
  auto executor = Executor::multi_thread(4, "skelvan-warm-");
  ASSERT_TRUE(executor.has_value());
  const std::vector<int> items = numbers(50);
  std::atomic<int> calls = 0;
  const auto failed = executor->map(
      [&](int x) -> SkelvanResult<int> {
        calls.fetch_add(1);
        // Fails 3, 10, 17, 24, 31, 38 and 45. Whichever ends first, the scan of the places in item
        // order meets 3 first.
        if (x % 7 == 3) return std::unexpected(failure(x));
        return x;
      },
      std::span<const int>(items));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "An invalid argument was passed: '3'");
  EXPECT_EQ(calls.load(), 50) << "every task has ended before the map returns";
}

TEST(ExecutorConcurrencyTest, ACallThatThrowsIsALostTask) {
  auto executor = Executor::multi_thread(2, "skelvan-warm-");
  ASSERT_TRUE(executor.has_value());
  const std::vector<int> items = numbers(10);
  const auto lost = executor->map(
      [](int x) -> SkelvanResult<int> {
        // The task catches this and still counts itself out, so the map does not hang; place 6
        // stays empty and, with no returned error around, gives the InternalError.
        if (x == 6) throw std::runtime_error("lost");
        return x;
      },
      std::span<const int>(items));
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().kind(), SkelvanError::Kind::kInternalError);
  EXPECT_EQ(lost.error().to_string(), "Internal error: 'One of the mapped execution failed.'");

  // A returned error still wins over a lost task.
  const auto failed = executor->map(
      [](int x) -> SkelvanResult<int> {
        if (x == 2) throw std::runtime_error("lost");
        // Item 2 is lower but left no error to return. The map looks through all places for
        // returned errors before it looks for empty ones, so 8 is reported.
        if (x == 8) return std::unexpected(failure(x));
        return x;
      },
      std::span<const int>(items));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "An invalid argument was passed: '8'");
}

TEST(ExecutorConcurrencyTest, AMapOnAPoolThreadRunsThereInsteadOfWaitingForItself) {
  // With a single thread, an inner map that queued its calls would wait for the very thread it
  // occupies, and the test would hang.
  auto executor = Executor::multi_thread(1, "skelvan-warm-");
  ASSERT_TRUE(executor.has_value());
  const std::vector<int> outer = numbers(3);
  const std::vector<int> inner = numbers(4);
  const auto sums = executor->map(
      [&](int x) -> SkelvanResult<int> {
        auto mapped = executor->map([&](int y) -> SkelvanResult<int> { return x + y; },
                                    std::span<const int>(inner));
        if (!mapped) return std::unexpected(std::move(mapped.error()));
        // Adds x+0 to x+3, which is 4x+6: 6, 10 and 14 for the outer items 0, 1 and 2.
        return std::accumulate(mapped->begin(), mapped->end(), 0);
      },
      std::span<const int>(outer));
  EXPECT_EQ(sums.value(), (std::vector<int>{6, 10, 14}));
}

}  // namespace
}  // namespace skelvan::index
