/*
 * Queues finished descriptors under mu_ and syncs them one at a time on a thread that releases the
 * lock while the disk works. Queued files get rising tickets; sync_loop moves the front one
 * through the in_flight_ fields, and wait_synced compares tickets with the last one issued before
 * it was called. forget reaches a file whether it is waiting, in flight or failed.
 */
#include "skelvan/directory/file_syncer.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace skelvan::directory {

IoResult<void> full_sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_io_error();
  }
  return {};
}

FileSyncer::~FileSyncer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  queued_.notify_all();
  // Joined without mu_, which the loop needs to drain the queue.
  if (thread_.joinable()) thread_.join();
}

bool FileSyncer::ensure_thread() {
  if (thread_.joinable()) return true;
  try {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "skv-file-sync");
      sync_loop();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

IoResult<void> FileSyncer::hand_over(std::string path, int fd) {
  {
    std::lock_guard lock(mu_);
    if (waiting_.size() < kMaxWaiting && ensure_thread()) {
      waiting_.push_back(
          {next_ticket_++, std::move(path), fd, std::chrono::steady_clock::now() + delay_});
      // At 1 the thread may be asleep on an empty queue, and at 128 hurried() turns true; in
      // between, a newer file cannot bring the oldest one's due time forward.
      if (waiting_.size() == 1 || waiting_.size() == kMaxWaiting / 2) queued_.notify_one();
      return {};
    }
  }
  // Reached without mu_, so a slow sync here does not block the thread or other callers. Its
  // failure goes to the caller and not into failed_.
  IoResult<void> synced = sync_(fd);
  ::close(fd);
  return synced;
}

void FileSyncer::forget(const std::string& path) {
  int closed_fd = -1;
  {
    std::lock_guard lock(mu_);
    std::erase_if(failed_, [&](const auto& failure) { return failure.first == path; });
    if (in_flight_ != 0 && in_flight_path_ == path) in_flight_forgotten_ = true;
    const auto it = std::ranges::find(waiting_, path, &Waiting::path);
    if (it != waiting_.end()) {
      closed_fd = it->fd;
      waiting_.erase(it);
    }
  }
  if (closed_fd >= 0) {
    ::close(closed_fd);
    // Removing a waiting file can satisfy wait_synced with no later sync to wake it.
    synced_.notify_all();
  }
}

IoResult<void> FileSyncer::wait_synced() {
  std::unique_lock lock(mu_);
  // With tickets 1 to 3 issued, last is 3; a file handed over later gets 4 and does not prolong
  // the wait.
  const uint64_t last = next_ticket_ - 1;
  ++waiters_;
  queued_.notify_one();
  // Files leave in ticket order, so the ones before the call are done when
  // neither the one being synced nor the oldest waiting is among them.
  synced_.wait(lock, [&] {
    return (in_flight_ == 0 || in_flight_ > last) &&
           (waiting_.empty() || waiting_.front().ticket > last);
  });
  --waiters_;
  if (!failed_.empty()) return std::unexpected(failed_.front().second);
  return {};
}

void FileSyncer::sync_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    queued_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping, and everything is synced
    if (!hurried() && std::chrono::steady_clock::now() < waiting_.front().due) {
      // Until the oldest file's turn, or until something hurries it; then
      // look again (it may have been deleted meanwhile).
      const std::chrono::steady_clock::time_point due = waiting_.front().due;
      queued_.wait_until(lock, due, [&] { return waiting_.empty() || hurried(); });
      continue;
    }
    Waiting file = std::move(waiting_.front());
    waiting_.pop_front();
    // Set before the lock is released, so a waiter finds the file either in waiting_ or in flight.
    in_flight_ = file.ticket;
    in_flight_path_ = std::move(file.path);
    in_flight_forgotten_ = false;
    lock.unlock();
    IoResult<void> synced = sync_(file.fd);
    ::close(file.fd);
    lock.lock();
    // Recorded under the same lock that clears in_flight_, so a waiter that sees the turn over
    // also sees the failure.
    if (!synced && !in_flight_forgotten_) failed_.emplace_back(in_flight_path_, synced.error());
    in_flight_ = 0;
    lock.unlock();
    synced_.notify_all();
    lock.lock();
  }
}

}  // namespace skelvan::directory
