// WatchCallback, WatchSubscription and WatchCallbackList: who is told when
// an index's "meta.json" changed.
//
// The list holds only weak references; each subscription holds the one
// strong reference to its callback, so dropping the subscription is all it
// takes to unsubscribe.
#ifndef SKELVAN_DIRECTORY_WATCH_CALLBACK_LIST_H_
#define SKELVAN_DIRECTORY_WATCH_CALLBACK_LIST_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "skelvan/error/future_result.h"

namespace skelvan::directory {

// Called without arguments, from any thread. A callback that throws ends
// its broadcast, which then reports failure.
using WatchCallback = std::function<void()>;

// Keeps one subscribed callback alive; broadcasts that begin while it exists
// call the callback.
class WatchSubscription {
 public:
  // A subscription to nothing.
  WatchSubscription() = default;
  explicit WatchSubscription(std::shared_ptr<const WatchCallback> callback)
      : callback_(std::move(callback)) {}

 private:
  std::shared_ptr<const WatchCallback> callback_;  // the one strong reference
};

class WatchCallbackList {
 public:
  // The failure text of a broadcast whose callbacks did not all run.
  static constexpr const char* kBroadcastFailure = "One of the callback panicked.";

  WatchCallbackList() = default;
  WatchCallbackList(const WatchCallbackList&) = delete;
  WatchCallbackList& operator=(const WatchCallbackList&) = delete;

  // Adds `callback` at the end of the list.
  WatchSubscription subscribe(WatchCallback callback);

  // Calls every live callback, in list order, on a new "watch-callbacks"
  // thread, and returns at once. The handle owns that thread; waiting on it
  // gives success once every callback returned, or SystemError with
  // kBroadcastFailure when one threw or the thread could not start. Dead
  // entries are removed on the way (the last entry takes a removed one's
  // place). REQUIRES: the list outlives the returned handle.
  FutureResult<void> broadcast();

  // Entries in the list, live or dead.
  size_t num_entries() const;

 private:
  mutable std::shared_mutex mutex_;                         // guards router_
  std::vector<std::weak_ptr<const WatchCallback>> router_;  // subscribed callbacks
};

}  // namespace skelvan::directory

#endif  // SKELVAN_DIRECTORY_WATCH_CALLBACK_LIST_H_
