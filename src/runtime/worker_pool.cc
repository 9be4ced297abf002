/*
 * Runs posted tasks on a fixed set of threads that share one queue under one mutex. post() appends
 * a task and wakes one worker; the workers loop in work(), taking the oldest task, until the pool
 * is stopping and the queue is empty.
 */
#include "runtime/worker_pool.h"

#include <algorithm>

namespace velmo::runtime {

WorkerPool::WorkerPool(std::string name, std::size_t threads) : name_(std::move(name)) {
  const std::size_t count = std::max<std::size_t>(threads, 1);
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // A worker may start at once: threads_ is declared last, so the members it uses already exist.
    threads_.emplace_back([this, i] { work(i); });
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  threads_.clear();  // joins
}

bool WorkerPool::post(Task task) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

std::size_t WorkerPool::default_size() {
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 2);
}

void WorkerPool::work(std::size_t index) {
  name_this_thread(name_ + "-" + std::to_string(index + 1));
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with mu_ released, so a task may itself call post() without deadlock.
    task();
  }
}

}  // namespace velmo::runtime
