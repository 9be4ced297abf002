// ThreadPool: a fixed set of named threads that run queued jobs, each job
// once, in submission order from one shared queue (a pool of one thread
// runs them strictly one at a time).
//
// Destroying the pool lets its threads finish every job already queued,
// then joins them. A job may drop the last handle of the object that owns
// the pool (a task holding its owner alive): the pool is then destroyed on
// one of its own threads, which cannot join itself; that one thread is let
// go instead and ends on its own once it has run what is queued, keeping
// the queue alive through shared state.
#ifndef SKELVAN_COMMON_THREAD_POOL_H_
#define SKELVAN_COMMON_THREAD_POOL_H_

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace skelvan::common {

// Why a pool could not be built: a thread the system refused to start.
class ThreadPoolBuildError {
 public:
  explicit ThreadPoolBuildError(std::string text) : text_(std::move(text)) {}

  // E.g. "Failed to start the thread merge_thread_2: Resource temporarily
  // unavailable".
  const std::string& to_string() const { return text_; }

 private:
  std::string text_;
};

// How a pool's threads compete for the processor with the rest of the
// process.
enum class ThreadPriority {
  kNormal,
  // Work that nobody waits for (merges): it runs at full speed on idle
  // cores, and yields most of a busy core to the threads at normal priority
  // (ten nice levels below the process's, about a tenth of their share).
  kBackground,
  // Work that may wait for idle time (merges while a vault's first scan
  // keeps every core busy): it runs only on processor time that the
  // threads at other priorities leave (Linux's SCHED_IDLE), so on a
  // machine with fewer cores than busy threads it catches up once they
  // rest. A thread can never leave this class again without privilege:
  // whoever waits for such work must be able to cancel it.
  kIdle,
};

class ThreadPool {
 public:
  using Job = std::move_only_function<void()>;

  // A pool of `count` threads, thread i named `name(i)` (cut to the 15
  // bytes Linux keeps). When a thread cannot be started, the threads
  // already started are stopped and the error names the refused one. A
  // priority the system refuses leaves the threads at normal priority.
  static std::expected<ThreadPool, ThreadPoolBuildError> create(
      size_t count, const std::function<std::string(size_t)>& name,
      ThreadPriority priority = ThreadPriority::kNormal);

  ThreadPool(ThreadPool&&) noexcept = default;
  ThreadPool& operator=(ThreadPool&&) = delete;
  ~ThreadPool();

  // Queues `job`; it runs on the first free thread, after every job queued
  // before it has started.
  void submit(Job job) const;

  // Blocks until no job is queued or running.
  // REQUIRES: not called from a job of this pool.
  void wait_idle() const;
  // Whether no job is queued or running right now.
  bool idle() const;

  // Whether the calling thread is one of this pool's.
  bool on_pool_thread() const;

 private:
  struct State;
  explicit ThreadPool(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // A thread's loop: runs jobs until the pool stops and nothing is queued.
  static void run_jobs(State& state);

  std::shared_ptr<State> state_;  // shared with the threads; null once moved from
};

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_THREAD_POOL_H_
