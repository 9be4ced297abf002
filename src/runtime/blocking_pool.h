// BlockingPool: threads for work that blocks for long (PDF export, searching
// the vault for an attachment, the suggestion engine's calls), started on
// demand up to a ceiling and kept until the pool ends.
//
// Unlike the WorkerPool, a busy pool grows rather than queue: a task waits
// only when `max_threads` tasks already run.
#ifndef VELMO_RUNTIME_BLOCKING_POOL_H_
#define VELMO_RUNTIME_BLOCKING_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/task.h"

namespace velmo::runtime {

// What a spawned task ended with: its value, or the text of why it has none
// (the task failed or was cancelled), as a command shows it to the person.
template <class T>
using Joined = std::expected<T, std::string>;

// The texts of a spawned task that gave no value.
inline constexpr std::string_view kBlockingTaskCancelled = "the blocking task was cancelled";
std::string blocking_task_failed(std::string_view why);  // "the blocking task failed: <why>"

class BlockingPool {
 public:
  // No thread starts until the first task. REQUIRES: max_threads >= 1.
  BlockingPool(std::string name, std::size_t max_threads);
  // Stops taking tasks, lets the threads finish every task already posted,
  // then joins them.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `task` on an idle thread, a new one while fewer than max_threads
  // exist, else on the first thread to come free. Answers false (and drops
  // the task) once the pool is being destroyed. Safe from any thread.
  bool post(Task task);

  // Runs `fn` as a task and answers the future of its result; a caller can
  // wait for it with a timeout. A task dropped at shutdown leaves the future
  // with a broken promise.
  template <class Fn>
  std::future<std::invoke_result_t<Fn>> run(Fn fn) {
    std::packaged_task<std::invoke_result_t<Fn>()> job(std::move(fn));
    auto result = job.get_future();
    post([job = std::move(job)]() mutable { job(); });
    return result;
  }

  // Runs `fn` as a task and hands its value to `done`, without anyone
  // waiting for it. `done` runs exactly once: on the pool's thread with the
  // value, or with blocking_task_failed(what) when `fn` throws; with
  // kBlockingTaskCancelled when the pool refuses the task (it is closing),
  // on the calling thread.
  template <class Fn>
  void spawn(Fn fn, std::move_only_function<void(Joined<std::invoke_result_t<Fn>>)> done) {
    post(
        [fn = std::move(fn), once = JoinOnce<std::invoke_result_t<Fn>>(std::move(done))]() mutable {
          try {
            once.deliver(fn());
          } catch (const std::exception& e) {
            once.deliver(std::unexpected(blocking_task_failed(e.what())));
          } catch (...) {
            once.deliver(std::unexpected(blocking_task_failed("an unknown exception")));
          }
        });
  }

  // Stops taking tasks (post answers false from now on), lets the threads
  // finish every task already posted, then joins them. Safe to call twice;
  // the destructor calls it.
  void close();

  // Threads started so far.
  std::size_t thread_count() const;

 private:
  // Hands a spawned task's outcome to its receiver once; a task dropped
  // unrun (the pool refused it) tells the receiver it was cancelled.
  template <class T>
  class JoinOnce {
   public:
    explicit JoinOnce(std::move_only_function<void(Joined<T>)> done) : done_(std::move(done)) {}
    JoinOnce(JoinOnce&& other) noexcept : done_(std::exchange(other.done_, nullptr)) {}
    JoinOnce& operator=(JoinOnce&&) = delete;
    ~JoinOnce() {
      if (done_) deliver(std::unexpected(std::string(kBlockingTaskCancelled)));
    }
    void deliver(Joined<T> outcome) {
      // Taken out first, so a receiver that throws is never called twice.
      auto done = std::exchange(done_, nullptr);
      if (done) done(std::move(outcome));
    }

   private:
    std::move_only_function<void(Joined<T>)> done_;  // empty once delivered
  };

  void work(std::size_t index);

  const std::string name_;
  const std::size_t max_threads_;
  mutable std::mutex mu_;              // guards every member below
  std::condition_variable cv_;         // signalled on a new task or on stop
  std::deque<Task> queue_;             // tasks not yet taken, oldest first
  std::size_t idle_ = 0;               // threads waiting for a task
  bool stopping_ = false;              // set by the destructor
  std::vector<std::jthread> threads_;  // joined by the destructor
};

}  // namespace velmo::runtime

#endif  // VELMO_RUNTIME_BLOCKING_POOL_H_
