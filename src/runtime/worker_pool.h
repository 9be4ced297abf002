// WorkerPool: a fixed set of threads that run short tasks in the order they
// were posted; the asynchronous commands of the front end run here.
//
// A task should not wait long for anything but its own work: long blocking
// work (a PDF, a walk over the whole vault) belongs to the BlockingPool, so
// that a few slow commands cannot starve the quick ones.
#ifndef VELMO_RUNTIME_WORKER_POOL_H_
#define VELMO_RUNTIME_WORKER_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/task.h"

namespace velmo::runtime {

class WorkerPool {
 public:
  // Starts `threads` workers (at least one) named "<name>-<n>".
  WorkerPool(std::string name, std::size_t threads);
  // Stops taking tasks, lets the workers finish every task already posted,
  // then joins them.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task` for the next free worker. Safe from any thread, a worker
  // of this pool included. Answers false (and drops the task) once the pool
  // is being destroyed.
  bool post(Task task);

  std::size_t size() const { return threads_.size(); }

  // The worker count the app uses for its commands: the machine's cores,
  // at least two so one slow command never holds up every other.
  static std::size_t default_size();

 private:
  void work(std::size_t index);

  const std::string name_;
  std::mutex mu_;                      // guards queue_ and stopping_
  std::condition_variable cv_;         // signalled on a new task or on stop
  std::deque<Task> queue_;             // tasks not yet taken, oldest first
  bool stopping_ = false;              // set by the destructor
  std::vector<std::jthread> threads_;  // joined by the destructor
};

}  // namespace velmo::runtime

#endif  // VELMO_RUNTIME_WORKER_POOL_H_
