// BoundedChannel: a queue of at most `capacity` values between one sending
// and one receiving thread, giving the sender back-pressure.
#ifndef SKELVAN_STORE_BOUNDED_CHANNEL_H_
#define SKELVAN_STORE_BOUNDED_CHANNEL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace skelvan::store {

template <class T>
class BoundedChannel {
 public:
  explicit BoundedChannel(size_t capacity) : capacity_(capacity) {}

  // Queues `value`, waiting while `capacity` values are queued. Returns false
  // (dropping the value) once the receiver is gone.
  bool send(T value) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return receiver_closed_ || queue_.size() < capacity_; });
    if (receiver_closed_) return false;
    queue_.push_back(std::move(value));
    changed_.notify_all();
    return true;
  }

  // The oldest queued value, waiting for one; nothing once the sender is gone
  // and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return sender_closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return value;
  }

  // The sender will send nothing more.
  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
    changed_.notify_all();
  }

  // The receiver takes nothing more; queued values are dropped.
  void close_receiver() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      receiver_closed_ = true;
      dropped.swap(queue_);
      changed_.notify_all();
    }
  }

 private:
  const size_t capacity_;            // the most values queued at once
  std::mutex mutex_;                 // guards everything below
  std::condition_variable changed_;  // signalled on every change
  std::deque<T> queue_;              // oldest first
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

}  // namespace skelvan::store

#endif  // SKELVAN_STORE_BOUNDED_CHANNEL_H_
