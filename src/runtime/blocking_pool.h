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
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "runtime/task.h"

namespace velmo::runtime {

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

  // Threads started so far.
  std::size_t thread_count() const;

 private:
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
