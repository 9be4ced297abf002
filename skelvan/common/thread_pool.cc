#include "skelvan/common/thread_pool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace skelvan::common {

struct ThreadPool::State {
  std::mutex mutex;                   // guards jobs, busy, stopping
  std::condition_variable changed;    // a job queued, or stopping
  std::condition_variable idle;       // the queue emptied with no job running
  std::deque<Job> jobs;               // queued, not started
  size_t busy = 0;                    // jobs running now
  bool stopping = false;              // the pool is being destroyed
  std::vector<std::jthread> threads;  // written only before the first job
};

namespace {

constexpr int kBackgroundNiceSteps = 10;
constexpr int kLowestNice = 19;

// Linux keeps a nice value per thread: this lowers the calling thread's
// priority only, relative to the process's.
void lower_own_priority() {
  const pid_t self = gettid();
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(self));
  if (nice == -1 && errno != 0) return;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(self),
                    std::min(nice + kBackgroundNiceSteps, kLowestNice));
}

// Moves the calling thread into the idle scheduling class; where the
// system refuses it, the thread still gives way as a background one.
void idle_own_priority() {
  const sched_param param{.sched_priority = 0};
  if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0) lower_own_priority();
}

}  // namespace

std::expected<ThreadPool, ThreadPoolBuildError> ThreadPool::create(
    size_t count, const std::function<std::string(size_t)>& name, ThreadPriority priority) {
  auto state = std::make_shared<State>();
  ThreadPool pool(state);
  state->threads.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const std::string thread_name = name(i).substr(0, 15);
    try {
      // Each thread holds the state, so one that outlives the pool (let go
      // by a destruction on itself) still finds its queue.
      state->threads.emplace_back([state, thread_name, priority] {
        pthread_setname_np(pthread_self(), thread_name.c_str());
        if (priority == ThreadPriority::kBackground) lower_own_priority();
        if (priority == ThreadPriority::kIdle) idle_own_priority();
        run_jobs(*state);
      });
    } catch (const std::system_error& error) {
      // `pool` stops the threads already started.
      return std::unexpected(ThreadPoolBuildError("Failed to start the thread " + thread_name +
                                                  ": " + error.code().message()));
    }
  }
  return pool;
}

ThreadPool::~ThreadPool() {
  if (state_ == nullptr) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  const std::thread::id self = std::this_thread::get_id();
  for (std::jthread& thread : state_->threads) {
    if (thread.get_id() == self) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

void ThreadPool::submit(Job job) const {
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
  }
  state_->changed.notify_one();
}

void ThreadPool::wait_idle() const {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [&] { return state_->jobs.empty() && state_->busy == 0; });
}

bool ThreadPool::idle() const {
  std::lock_guard lock(state_->mutex);
  return state_->jobs.empty() && state_->busy == 0;
}

bool ThreadPool::on_pool_thread() const {
  const std::thread::id self = std::this_thread::get_id();
  for (const std::jthread& thread : state_->threads) {
    if (thread.get_id() == self) return true;
  }
  return false;
}

void ThreadPool::run_jobs(State& state) {
  std::unique_lock lock(state.mutex);
  for (;;) {
    state.changed.wait(lock, [&] { return state.stopping || !state.jobs.empty(); });
    if (state.jobs.empty()) return;  // stopping, and everything queued has run
    Job job = std::move(state.jobs.front());
    state.jobs.pop_front();
    ++state.busy;
    lock.unlock();
    job();
    // The job's captures go before the pool counts it done, so a waiter
    // for idleness never sees a finished job still holding what it owned.
    job = nullptr;
    lock.lock();
    --state.busy;
    if (state.jobs.empty() && state.busy == 0) state.idle.notify_all();
  }
}

}  // namespace skelvan::common
