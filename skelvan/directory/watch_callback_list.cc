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
        std::jthread([calls = std::move(calls), sender = std::move(sender)]() mutable {
          pthread_setname_np(pthread_self(), "watch-callbacks");
          bool all_ran = true;
          try {
            for (const auto& callback : calls) (*callback)();
          } catch (...) {
            all_ran = false;
          }
          // The callbacks may hold the last reference to what owns this list
          // (a directory, whose drop leaves the waiting thread to end on its
          // own): they are released before the outcome is sent.
          calls.clear();
          if (all_ran) std::move(sender).send({});
        }));
  } catch (const std::system_error&) {
    // The thread did not start: its closure, and the sender, are gone, and
    // waiting reports the failure text.
  }
  return std::move(result);
}

}  // namespace skelvan::directory
