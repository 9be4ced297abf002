// Watch: one slot holding the latest value, written by one sender and read
// by any number of receivers. A receiver that falls behind sees only the
// newest value, never a backlog (progress, status).
//
//   auto [tx, rx] = runtime::make_watch<Status>(Status{});
//   tx.send(next);             // replaces the value, wakes waiting receivers
//   while (rx.changed()) use(rx.get());   // false once the sender is gone
#ifndef VELMO_RUNTIME_WATCH_H_
#define VELMO_RUNTIME_WATCH_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace velmo::runtime {

namespace watch_detail {

template <class T>
struct Shared {
  explicit Shared(T initial) : value(std::move(initial)) {}
  std::mutex mu;               // guards every member below
  std::condition_variable cv;  // signalled on a send and when the sender goes
  T value;                     // the latest value
  std::uint64_t version = 0;   // bumped by every send
  bool sender_alive = true;
};

}  // namespace watch_detail

template <class T>
class WatchSender;
template <class T>
class WatchReceiver;
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial);

template <class T>
class WatchSender {
 public:
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&&) noexcept = default;
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mu);
      shared_->sender_alive = false;
    }
    shared_->cv.notify_all();
  }

  // Replaces the value; every receiver sees it as a change.
  void send(T value) const {
    {
      std::lock_guard lock(shared_->mu);
      shared_->value = std::move(value);
      ++shared_->version;
    }
    shared_->cv.notify_all();
  }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
  explicit WatchSender(std::shared_ptr<watch_detail::Shared<T>> s) : shared_(std::move(s)) {}

  std::shared_ptr<watch_detail::Shared<T>> shared_;
};

// Copyable: each copy keeps its own notion of what it has seen.
template <class T>
class WatchReceiver {
 public:
  // A copy of the latest value; marks it seen.
  T get() {
    std::lock_guard lock(shared_->mu);
    seen_ = shared_->version;
    return shared_->value;
  }

  // Waits until a value newer than the last one seen arrives (true) or the
  // sender is gone with nothing new (false). Does not mark anything seen.
  bool changed() {
    std::unique_lock lock(shared_->mu);
    shared_->cv.wait(lock, [&] { return shared_->version != seen_ || !shared_->sender_alive; });
    return shared_->version != seen_;
  }

  // As changed(), giving up at `deadline` (false).
  template <class Clock, class Duration>
  bool changed_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(shared_->mu);
    shared_->cv.wait_until(lock, deadline,
                           [&] { return shared_->version != seen_ || !shared_->sender_alive; });
    return shared_->version != seen_;
  }

  // Whether the sender still exists.
  bool sender_alive() const {
    std::lock_guard lock(shared_->mu);
    return shared_->sender_alive;
  }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
  explicit WatchReceiver(std::shared_ptr<watch_detail::Shared<T>> s) : shared_(std::move(s)) {}

  std::shared_ptr<watch_detail::Shared<T>> shared_;
  std::uint64_t seen_ = 0;  // version of the last value this receiver got
};

// A new watch holding `initial`, which receivers do not count as a change.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto shared = std::make_shared<watch_detail::Shared<T>>(std::move(initial));
  return {WatchSender<T>(shared), WatchReceiver<T>(shared)};
}

}  // namespace velmo::runtime

#endif  // VELMO_RUNTIME_WATCH_H_
