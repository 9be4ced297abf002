// The runtime's threads and queues: pools, channels, watches, timers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/blocking_pool.h"
#include "runtime/channel.h"
#include "runtime/one_shot_timer.h"
#include "runtime/watch.h"
#include "runtime/worker_pool.h"

namespace velmo::runtime {
namespace {

using namespace std::chrono_literals;

// Long enough never to pass on a loaded machine while the thing waited for
// is working; tests only ever wait this long when they are failing.
constexpr auto kPatience = 30s;

TEST(WorkerPoolTest, RunsEveryTaskPostedFromManyThreadsAndDrainsOnDestruction) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool("test-worker", 3);
    EXPECT_EQ(pool.size(), 3u);
    std::vector<std::jthread> posters;
    for (int t = 0; t < 4; ++t) {
      posters.emplace_back([&] {
        for (int i = 0; i < 250; ++i) ASSERT_TRUE(pool.post([&] { ++ran; }));
      });
    }
    posters.clear();
  }  // the destructor runs what is still queued
  EXPECT_EQ(ran.load(), 1000);
}

TEST(WorkerPoolTest, TasksRunConcurrentlyOnSeveralThreads) {
  WorkerPool pool("test-worker", 2);
  std::latch both_running(2);
  std::promise<void> done_a, done_b;
  pool.post([&] {
    both_running.arrive_and_wait();
    done_a.set_value();
  });
  pool.post([&] {
    both_running.arrive_and_wait();
    done_b.set_value();
  });
  // Each task waits for the other: only two threads at once can finish them.
  EXPECT_EQ(done_a.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(done_b.get_future().wait_for(kPatience), std::future_status::ready);
}

TEST(BlockingPoolTest, GrowsUpToItsCeilingAndAnswersThroughFutures) {
  BlockingPool pool("test-blocking", 2);
  EXPECT_EQ(pool.thread_count(), 0u);
  std::latch release(1);
  auto first = pool.run([&] {
    release.wait();
    return 1;
  });
  auto second = pool.run([&] {
    release.wait();
    return 2;
  });
  auto third = pool.run([] { return 3; });  // waits for a free thread
  EXPECT_EQ(pool.thread_count(), 2u);
  EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);
  release.count_down();
  EXPECT_EQ(first.get() + second.get() + third.get(), 6);
  EXPECT_EQ(pool.thread_count(), 2u);
}

TEST(BlockingPoolTest, SpawnHandsOverTheValueOrWhyThereIsNoneExactlyOnce) {
  BlockingPool pool("test-blocking", 2);
  std::promise<Joined<int>> value, thrown;
  pool.spawn([] { return 7; }, [&](Joined<int> got) { value.set_value(std::move(got)); });
  pool.spawn([]() -> int { throw std::runtime_error("boom"); },
             [&](Joined<int> got) { thrown.set_value(std::move(got)); });
  EXPECT_EQ(value.get_future().get(), 7);
  EXPECT_EQ(thrown.get_future().get(), std::unexpected("the blocking task failed: boom"));

  // A closed pool refuses the task, and its receiver hears so at once.
  pool.close();
  std::atomic<bool> ran{false};
  int answers = 0;
  std::optional<Joined<int>> cancelled;
  pool.spawn(
      [&] {
        ran = true;
        return 1;
      },
      [&](Joined<int> got) {
        ++answers;
        cancelled = std::move(got);
      });
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(cancelled, std::unexpected("the blocking task was cancelled"));
}

TEST(ChannelTest, TheReceiverSeesEverythingThenTheEndOnceTheLastSenderIsGone) {
  auto [tx, rx] = make_channel<int>();
  std::vector<std::jthread> senders;
  for (int t = 0; t < 3; ++t) {
    senders.emplace_back([t, copy = tx] {
      for (int i = 0; i < 100; ++i) copy.send(t * 1000 + i);
    });
  }
  { auto drop = std::move(tx); }  // the original sender goes first
  std::set<int> got;
  std::vector<int> last_of(3, -1);
  while (auto v = rx.recv()) {
    got.insert(*v);
    // One sender's values arrive in the order it sent them.
    EXPECT_GT(*v % 1000, last_of[*v / 1000]);
    last_of[*v / 1000] = *v % 1000;
  }
  EXPECT_EQ(got.size(), 300u);
  EXPECT_TRUE(rx.closed());
}

TEST(ChannelTest, SendersGoneIsToldBeforeTheQueueIsEmpty) {
  auto [tx, rx] = make_channel<int>();
  tx.send(1);
  EXPECT_FALSE(rx.senders_gone());
  { auto drop = std::move(tx); }
  EXPECT_TRUE(rx.senders_gone());
  EXPECT_FALSE(rx.closed());
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_TRUE(rx.closed());
}

TEST(ChannelTest, DrainTakesABatchWithoutWaitingAndRecvUntilTimesOut) {
  auto [tx, rx] = make_channel<int>();
  for (int i = 0; i < 7; ++i) tx.send(i);
  std::vector<int> batch;
  EXPECT_EQ(rx.drain_into(batch, 5), 5u);
  EXPECT_EQ(rx.drain_into(batch, 5), 2u);
  EXPECT_EQ(batch, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 10ms), std::nullopt);
  EXPECT_FALSE(rx.closed());  // a sender still lives
}

TEST(ChannelTest, SendingToADroppedReceiverFails) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_TRUE(tx.receiver_alive());
  { auto drop = std::move(rx); }
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_FALSE(tx.send("lost"));
}

TEST(WatchTest, AReceiverSeesOnlyTheLatestValueAndTheSendersEnd) {
  auto [tx, rx] = make_watch<int>(0);
  auto other = rx;  // each copy tracks what it has seen
  EXPECT_FALSE(rx.changed_until(std::chrono::steady_clock::now() + 5ms));
  tx.send(1);
  tx.send(2);
  EXPECT_TRUE(rx.changed());
  EXPECT_EQ(rx.get(), 2);
  EXPECT_FALSE(rx.changed_until(std::chrono::steady_clock::now() + 5ms));
  EXPECT_TRUE(other.changed());

  std::jthread late([tx = std::move(tx)] { tx.send(3); });
  late.join();  // the sender is gone after its last value
  EXPECT_TRUE(rx.changed());
  EXPECT_EQ(rx.get(), 3);
  EXPECT_FALSE(rx.changed());  // no sender, nothing new: does not wait
  EXPECT_FALSE(rx.sender_alive());
}

TEST(OneShotTimerTest, FiresOnceAfterItsDelay) {
  std::promise<std::chrono::steady_clock::time_point> fired;
  const auto start = std::chrono::steady_clock::now();
  OneShotTimer timer("test-timer", 20ms,
                     [&] { fired.set_value(std::chrono::steady_clock::now()); });
  auto when = fired.get_future();
  ASSERT_EQ(when.wait_for(kPatience), std::future_status::ready);
  EXPECT_GE(when.get() - start, 20ms);
  EXPECT_FALSE(timer.cancel());  // too late
}

TEST(OneShotTimerTest, CancelledOrDestroyedBeforeItsTimeItNeverFires) {
  std::atomic<int> fired{0};
  {
    OneShotTimer cancelled("test-timer", 1h, [&] { ++fired; });
    EXPECT_TRUE(cancelled.cancel());
    EXPECT_TRUE(cancelled.cancel());
    OneShotTimer dropped("test-timer", 1h, [&] { ++fired; });
  }  // neither destructor waits the hour
  EXPECT_EQ(fired.load(), 0);
}

}  // namespace
}  // namespace velmo::runtime
