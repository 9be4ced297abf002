/*
 * Runs real pools and checks thread names, job order, scheduling priority and both ways a pool can
 * be destroyed. Jobs record what they see from inside a worker into variables of the test. The
 * test reads those results only after wait_idle, the pool's destruction or a future has shown that
 * the jobs wrote them. Variables that jobs capture by reference therefore have to outlive the
 * jobs.
 */
#include "skelvan/common/thread_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace skelvan::common {
namespace {

// Linux thread names hold at most 15 bytes plus the terminating NUL, which is why the buffer has
// 16.
std::string current_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(ThreadPoolConcurrencyTest, OneThreadRunsJobsInSubmissionOrderUnderItsName) {
  // This name is exactly 15 bytes long, so it must come back uncut.
  auto pool = ThreadPool::create(1, [](size_t) { return std::string("segment_updater"); });
  ASSERT_TRUE(pool.has_value());
  std::mutex mutex;
  std::vector<int> order;
  std::set<std::string> names;
  for (int i = 0; i < 100; ++i) {
    // `i` is captured by value because the loop moves on before the job runs; the rest is shared
    // by reference.
    pool->submit([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
      names.insert(current_thread_name());
    });
  }
  pool->wait_idle();
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(names, std::set<std::string>{"segment_updater"});
}

TEST(ThreadPoolConcurrencyTest, ThreadsAreNamedByTheirIndexAndCutTo15Bytes) {
  auto pool =
      ThreadPool::create(4, [](size_t i) { return "merge_thread_" + std::to_string(i) + "_long"; });
  ASSERT_TRUE(pool.has_value());
  // Four jobs that wait for each other run on the four threads at once.
  std::mutex mutex;
  std::set<std::string> names;
  std::atomic<int> arrived = 0;
  for (int i = 0; i < 4; ++i) {
    pool->submit([&] {
      {
        // The lock ends with this block, before the wait below. A job that spun while holding it
        // would keep the others from arriving, and none would finish.
        std::lock_guard lock(mutex);
        names.insert(current_thread_name());
      }
      arrived.fetch_add(1);
      while (arrived.load() < 4) std::this_thread::yield();
    });
  }
  pool->wait_idle();
  // "merge_thread_0_long" has 19 bytes; the first 15 end just after the underscore that follows
  // the index.
  EXPECT_EQ(names, (std::set<std::string>{"merge_thread_0_", "merge_thread_1_", "merge_thread_2_",
                                          "merge_thread_3_"}));
}

// Asks by kernel thread id, so a job calling this gets its worker's nice value.
int own_nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// Only the pool's threads give way: the thread that made the pool, and a
// pool at normal priority, keep the process's nice value.
TEST(ThreadPoolConcurrencyTest, BackgroundThreadsRunTenNiceLevelsLowerThanTheirMaker) {
  const int maker = own_nice();
  auto background = ThreadPool::create(2, [](size_t) { return "background"; },
                                       ThreadPriority::kBackground);
  auto normal = ThreadPool::create(1, [](size_t) { return "normal"; });
  ASSERT_TRUE(background.has_value());
  ASSERT_TRUE(normal.has_value());
  // -100 lies outside the nice range of -20 to 19, so a job that never ran cannot pass for a
  // correct result.
  std::atomic<int> background_nice = -100;
  std::atomic<int> normal_nice = -100;
  background->submit([&] { background_nice = own_nice(); });
  normal->submit([&] { normal_nice = own_nice(); });
  background->wait_idle();
  normal->wait_idle();
  // Nice values stop at 19: a maker at 0 expects 10, while one at 12 expects 19 and not 22.
  EXPECT_EQ(background_nice.load(), std::min(maker + 10, 19));
  EXPECT_EQ(normal_nice.load(), maker);
  EXPECT_EQ(own_nice(), maker);
}

// Lowering a thread's class needs no privilege, so the idle pool always
// gets it; the maker stays in the normal class.
TEST(ThreadPoolConcurrencyTest, IdleThreadsRunInTheIdleSchedulingClass) {
  auto idle = ThreadPool::create(2, [](size_t) { return "idle"; }, ThreadPriority::kIdle);
  ASSERT_TRUE(idle.has_value());
  std::atomic<int> policy = -1;
  // Process id 0 stands for the calling thread, here the pool's worker and in the last check the
  // test's own thread.
  idle->submit([&] { policy = sched_getscheduler(0); });
  idle->wait_idle();
  EXPECT_EQ(policy.load(), SCHED_IDLE);
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

TEST(ThreadPoolConcurrencyTest, DestructionRunsEveryQueuedJobFirst) {
  std::atomic<int> ran = 0;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    auto pool = ThreadPool::create(2, [](size_t) { return "pool"; });
    ASSERT_TRUE(pool.has_value());
    for (int i = 0; i < 10; ++i) {
      // Until the release, at most two jobs can have started, one blocked on each thread, so at
      // least eight are still queued.
      pool->submit([&ran, released] {
        released.wait();
        ran.fetch_add(1);
      });
    }
    // This must come before the pool's scope ends: the destructor joins the workers, which would
    // otherwise wait for the release forever.
    release.set_value();
  }
  EXPECT_EQ(ran.load(), 10);
}

TEST(ThreadPoolConcurrencyTest, APoolDestroyedByItsOwnJobLetsThatThreadEndOnItsOwn) {
  // The job holds the pool's owner, as a task holds the updater.
  struct Owner {
    // Optional because a ThreadPool has no default constructor; the owner is made first and the
    // pool is moved in later.
    std::optional<ThreadPool> pool;
  };
  auto owner = std::make_shared<Owner>();
  auto created = ThreadPool::create(2, [](size_t) { return "pool"; });
  ASSERT_TRUE(created.has_value());
  owner->pool.emplace(std::move(*created));
  std::promise<void> released;
  std::promise<bool> on_pool;
  std::future<bool> done = on_pool.get_future();
  owner->pool->submit([held = owner, released = released.get_future(), &on_pool]() mutable {
    released.wait();
    // Asked before the reset, since `held` no longer leads to a pool afterwards.
    const bool mine = held->pool->on_pool_thread();
    held.reset();  // the last handle: the pool is destroyed here
    on_pool.set_value(mine);
  });
  // Dropped before the release, so that the job holds the last handle. In the other order the pool
  // could be destroyed on the test's thread, and the case under test would not occur.
  owner.reset();
  released.set_value();
  EXPECT_TRUE(done.get());
}

}  // namespace
}  // namespace skelvan::common
