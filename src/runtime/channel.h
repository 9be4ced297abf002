// Channel: an unbounded queue from many senders to one receiver. The
// receiver sees the end once the last Sender is gone and the queue is empty,
// which is how a consumer task (the indexer) learns that nobody will ever
// give it work again.
//
//   auto [tx, rx] = runtime::make_channel<IndexJob>();
//   tx.send(job);                 // any thread; copies of tx are more senders
//   while (auto job = rx.recv())  // blocks; nullopt once every sender is gone
//
// Senders never block. A send to a dropped Receiver answers false.
#ifndef VELMO_RUNTIME_CHANNEL_H_
#define VELMO_RUNTIME_CHANNEL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace velmo::runtime {

namespace channel_detail {

template <class T>
struct Shared {
  std::mutex mu;               // guards every member below
  std::condition_variable cv;  // signalled on a send and when the last sender goes
  std::deque<T> queue;         // sent, not yet received; oldest first
  std::size_t senders = 0;     // live Sender objects
  bool receiver_alive = true;  // false once the Receiver is destroyed
};

}  // namespace channel_detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : shared_(other.shared_) { attach(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { detach(); }

  // Queues `value` for the receiver. Answers false, dropping the value, when
  // the receiver is gone.
  bool send(T value) const {
    {
      std::lock_guard lock(shared_->mu);
      if (!shared_->receiver_alive) return false;
      shared_->queue.push_back(std::move(value));
    }
    shared_->cv.notify_one();
    return true;
  }

  // Whether the receiver still exists (it may go right after the answer).
  bool receiver_alive() const {
    std::lock_guard lock(shared_->mu);
    return shared_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {
    attach();
  }
  void attach() {
    std::lock_guard lock(shared_->mu);
    ++shared_->senders;
  }
  void detach() {
    if (!shared_) return;  // moved from
    bool last;
    {
      std::lock_guard lock(shared_->mu);
      last = --shared_->senders == 0;
    }
    if (last) shared_->cv.notify_all();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mu);
    shared_->receiver_alive = false;
    shared_->queue.clear();
  }

  // The oldest value, waiting for one; nullopt once the queue is empty and
  // every sender is gone.
  std::optional<T> recv() {
    std::unique_lock lock(shared_->mu);
    shared_->cv.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return pop(lock);
  }

  // As recv(), but gives up at `deadline`; then, and at the end, nullopt.
  // closed() tells the two apart.
  template <class Clock, class Duration>
  std::optional<T> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(shared_->mu);
    shared_->cv.wait_until(lock, deadline,
                           [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return pop(lock);
  }

  // The oldest value if one is queued; never waits.
  std::optional<T> try_recv() {
    std::unique_lock lock(shared_->mu);
    return pop(lock);
  }

  // Moves up to `max` queued values, oldest first, to the end of `out`;
  // never waits. Answers how many were moved.
  std::size_t drain_into(std::vector<T>& out, std::size_t max) {
    std::lock_guard lock(shared_->mu);
    std::size_t moved = 0;
    while (moved < max && !shared_->queue.empty()) {
      out.push_back(std::move(shared_->queue.front()));
      shared_->queue.pop_front();
      ++moved;
    }
    return moved;
  }

  // True once every sender is gone and nothing is left to receive.
  bool closed() const {
    std::lock_guard lock(shared_->mu);
    return shared_->senders == 0 && shared_->queue.empty();
  }

  // True once every sender is gone, whatever is still queued: a consumer in
  // the middle of long work can stop early when nobody waits for it.
  bool senders_gone() const {
    std::lock_guard lock(shared_->mu);
    return shared_->senders == 0;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}

  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (shared_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(shared_->queue.front()));
    shared_->queue.pop_front();
    return value;
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// A new channel: its first sender and its one receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace velmo::runtime

#endif  // VELMO_RUNTIME_CHANNEL_H_
