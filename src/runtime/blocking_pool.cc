/*
 * Runs queued tasks on threads started as posts need them. post() and the work() loops share
 * queue_, idle_ and stopping_ under mu_; close() sets stopping_, and workers leave once the queue
 * is empty.
 */
#include "runtime/blocking_pool.h"

#include <cstdio>
#include <cstdlib>

namespace velmo::runtime {

BlockingPool::BlockingPool(std::string name, std::size_t max_threads)
    : name_(std::move(name)), max_threads_(max_threads) {
  if (max_threads_ == 0) {
    std::fprintf(stderr, "BlockingPool: max_threads must be at least 1\n");
    std::abort();
  }
}

std::string blocking_task_failed(std::string_view why) {
  return "the blocking task failed: " + std::string(why);
}

BlockingPool::~BlockingPool() { close(); }

void BlockingPool::close() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Leaves threads_ empty, so a second close() has nothing to join.
    threads = std::move(threads_);
  }
  cv_.notify_all();
  threads.clear();  // joins, outside the lock the workers need to finish
}

bool BlockingPool::post(Task task) {
  std::lock_guard lock(mu_);
  // The parameter outlives the local lock, so a refused task is destroyed, and its receiver told,
  // with mu_ released.
  if (stopping_) return false;
  queue_.push_back(std::move(task));
  // Only queued tasks beyond the idle threads need a thread of their own.
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    const std::size_t index = threads_.size();
    threads_.emplace_back([this, index] { work(index); });
  } else {
    cv_.notify_one();
  }
  return true;
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

void BlockingPool::work(std::size_t index) {
  name_this_thread(name_ + "-" + std::to_string(index + 1));
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, and nothing left to run
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // Runs unlocked, so a task may itself post.
    task();
    lock.lock();
  }
}

}  // namespace velmo::runtime
