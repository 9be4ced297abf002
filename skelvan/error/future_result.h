// FutureResult: the completion handle of work done on another thread.
//
// The thread that hands work out keeps the FutureResult; the work gets the
// matching FutureSender and sends its outcome through it exactly once. If the
// sender is destroyed without sending (the work failed, or never started),
// waiting gives SystemError with the text chosen when the pair was made.
//
//   auto [result, sender] = FutureResult<uint64_t>::create("the task failed");
//   std::jthread worker([s = std::move(sender)]() mutable { std::move(s).send(7); });
//   SkelvanResult<uint64_t> value = std::move(result).wait();
#ifndef SKELVAN_ERROR_FUTURE_RESULT_H_
#define SKELVAN_ERROR_FUTURE_RESULT_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "skelvan/error/skelvan_error.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan {

namespace future_internal {

// The one-shot channel between a sender and its result.
template <class T>
struct Channel {
  std::mutex mutex;                       // guards value and closed
  std::condition_variable changed;        // signalled on send and on close
  std::optional<SkelvanResult<T>> value;  // the outcome, once sent
  bool closed = false;                    // the sender is gone
};

}  // namespace future_internal

template <class T>
class FutureSender;

// T is the value of a successful task (void for none). Each FutureResult is
// waited on by one thread.
template <class T>
class FutureResult {
 public:
  // A result whose failure is known at once; wait() returns it without blocking.
  static FutureResult from_error(SkelvanError error) {
    FutureResult out;
    out.immediate_ = SkelvanResult<T>(std::unexpected(std::move(error)));
    return out;
  }

  // A result and the sender that the work will use. `failure_message` is
  // the SystemError text when the sender is dropped without sending.
  static std::pair<FutureResult, FutureSender<T>> create(std::string failure_message) {
    auto channel = std::make_shared<future_internal::Channel<T>>();
    FutureResult result;
    result.channel_ = channel;
    result.failure_message_ = std::move(failure_message);
    return {std::move(result), FutureSender<T>(std::move(channel))};
  }

  // Makes this handle the owner of the thread that does the work: wait()
  // joins it after the outcome arrived, and destroying the handle joins it.
  // REQUIRES: no worker is attached yet.
  void attach_worker(std::jthread worker) {
    SKELVAN_CHECK(!worker_.joinable(), "FutureResult already owns a worker thread");
    worker_ = std::move(worker);
  }

  // Blocks until the outcome is sent, or the sender is gone without sending.
  SkelvanResult<T> wait() && {
    SkelvanResult<T> outcome = receive();
    if (worker_.joinable()) worker_.join();
    return outcome;
  }

 private:
  FutureResult() = default;

  SkelvanResult<T> receive() {
    if (immediate_) return std::move(*immediate_);
    SKELVAN_CHECK(channel_ != nullptr, "FutureResult waited on twice");
    std::unique_lock lock(channel_->mutex);
    channel_->changed.wait(lock, [&] { return channel_->value.has_value() || channel_->closed; });
    if (channel_->value) return std::move(*channel_->value);
    return std::unexpected(SkelvanError::system_error(failure_message_));
  }

  std::optional<SkelvanResult<T>> immediate_;             // an error known at once
  std::shared_ptr<future_internal::Channel<T>> channel_;  // shared with the sender
  std::string failure_message_;                           // the text of a lost sender
  std::jthread worker_;                                   // the work's thread, if owned
};

// The sending side; move-only. Destroying it without sending closes the
// channel, which the waiting side reports as the failure text.
template <class T>
class FutureSender {
 public:
  FutureSender(FutureSender&&) noexcept = default;
  FutureSender& operator=(FutureSender&& other) noexcept {
    if (this != &other) {
      close();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ~FutureSender() { close(); }

  // Delivers the outcome (a value, nothing for void, or an error).
  void send(SkelvanResult<T> outcome) && {
    SKELVAN_CHECK(channel_ != nullptr, "FutureSender used after sending");
    {
      std::lock_guard lock(channel_->mutex);
      channel_->value = std::move(outcome);
    }
    channel_->changed.notify_all();
    channel_.reset();
  }

 private:
  friend class FutureResult<T>;
  explicit FutureSender(std::shared_ptr<future_internal::Channel<T>> channel)
      : channel_(std::move(channel)) {}

  void close() {
    if (channel_ == nullptr) return;
    {
      std::lock_guard lock(channel_->mutex);
      channel_->closed = true;
    }
    channel_->changed.notify_all();
    channel_.reset();
  }

  std::shared_ptr<future_internal::Channel<T>> channel_;  // null once sent or closed
};

}  // namespace skelvan

#endif  // SKELVAN_ERROR_FUTURE_RESULT_H_
