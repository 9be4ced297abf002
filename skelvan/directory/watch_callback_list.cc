#include "skelvan/directory/watch_callback_list.h"

#include <pthread.h>

#include <mutex>
#include <string>
#include <system_error>

namespace skelvan::directory {

WatchSubscription WatchCallbackList::subscribe(WatchCallback callback) {
  auto record = std::make_shared<const WatchCallback>(std::move(callback));
  {
    std::unique_lock lock(mutex_);
    router_.push_back(record);
  }
  return WatchSubscription(std::move(record));
}

size_t WatchCallbackList::num_entries() const {
  std::shared_lock lock(mutex_);
  return router_.size();
}

FutureResult<void> WatchCallbackList::broadcast() {
  std::vector<std::shared_ptr<const WatchCallback>> calls;
  {
    std::unique_lock lock(mutex_);
    for (size_t i = 0; i < router_.size();) {
      if (auto callback = router_[i].lock()) {
        calls.push_back(std::move(callback));
        ++i;
      } else {
        router_[i] = std::move(router_.back());
        router_.pop_back();
      }
    }
  }
  auto [result, sender] = FutureResult<void>::create(kBroadcastFailure);
  if (calls.empty()) {
    std::move(sender).send({});
    return std::move(result);
  }
  try {
    result.attach_worker(
        std::jthread([this, calls = std::move(calls), sender = std::move(sender)]() mutable {
          pthread_setname_np(pthread_self(), "watch-callbacks");
          callback_thread_.store(std::this_thread::get_id());
          bool all_ran = true;
          try {
            for (const auto& callback : calls) (*callback)();
          } catch (...) {
            all_ran = false;
          }
          // The callbacks may hold the last reference to what owns this
          // list, so they are released while this thread still counts as
          // the callback thread (an owner dropped here must not join the
          // thread that waits for this broadcast). The waiting side keeps
          // the list alive until the outcome is sent.
          calls.clear();
          callback_thread_.store(std::thread::id());
          if (all_ran) std::move(sender).send({});
        }));
  } catch (const std::system_error&) {
    // The thread did not start: its closure, and the sender, are gone, and
    // waiting reports the failure text.
  }
  return std::move(result);
}

}  // namespace skelvan::directory
