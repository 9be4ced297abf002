// Executor: runs one function over a list of arguments and returns the
// results in argument order.
//
// Every index searches with the caller-thread executor: a search's segments
// are visited one after another on the thread that searches, and nothing
// replaces it. The pool executor runs the calls in parallel on threads of
// its own; only the reader's warming step uses one.
#ifndef SKELVAN_INDEX_EXECUTOR_H_
#define SKELVAN_INDEX_EXECUTOR_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "skelvan/common/thread_pool.h"
#include "skelvan/error/skelvan_error.h"

namespace skelvan::index {

// What a pool executor answers when one of its calls ended without a result.
inline constexpr std::string_view kMappedExecutionFailed = "One of the mapped execution failed.";

class Executor {
 public:
  enum class Kind : uint8_t { kSingleThread, kThreadPool };

  // Runs every call on the calling thread, in argument order.
  static Executor single_thread() { return Executor(nullptr); }

  // Runs the calls on a pool of `num_threads` threads named `prefix`
  // followed by the thread's index from 0 ("skelvan-warm-0", ...).
  // SystemError with the pool's text when a thread cannot be started.
  static SkelvanResult<Executor> multi_thread(size_t num_threads, std::string_view prefix);

  Kind kind() const { return pool_ == nullptr ? Kind::kSingleThread : Kind::kThreadPool; }

  // `f` (which returns a SkelvanResult) applied to each item, the results
  // in item order, or the first error.
  //
  // Caller-thread: the items one after another; the first error ends the
  // map and later items are not visited. Pool: every item is mapped in
  // parallel and the map waits for all of them; the error of the lowest
  // item that failed is returned. A call that throws instead of returning
  // leaves its item without a result: InternalError "One of the mapped
  // execution failed.". A map asked on one of the pool's own threads runs
  // on that thread, as the caller-thread executor does, so nested maps
  // cannot wait for a thread they hold. REQUIRES (pool): `f` may be called
  // from several threads at once.
  template <class T, class F>
  auto map(F&& f, std::span<const T> items) const
      -> SkelvanResult<std::vector<typename std::invoke_result_t<F&, const T&>::value_type>>;

 private:
  explicit Executor(std::shared_ptr<const common::ThreadPool> pool) : pool_(std::move(pool)) {}

  std::shared_ptr<const common::ThreadPool> pool_;  // null: the caller's thread
};

template <class T, class F>
auto Executor::map(F&& f, std::span<const T> items) const
    -> SkelvanResult<std::vector<typename std::invoke_result_t<F&, const T&>::value_type>> {
  using Result = std::invoke_result_t<F&, const T&>;
  using Value = typename Result::value_type;
  static_assert(std::is_same_v<Result, SkelvanResult<Value>>, "f must return a SkelvanResult");
  std::vector<Value> values;
  values.reserve(items.size());

  if (pool_ == nullptr || pool_->on_pool_thread()) {
    for (const T& item : items) {
      Result result = std::invoke(f, item);
      if (!result) return std::unexpected(std::move(result.error()));
      values.push_back(std::move(*result));
    }
    return values;
  }

  // Each task fills its own place. Every task leaves the scope, result or
  // not, before `places`, `f` and `items` go: it counts itself out under
  // the mutex and notifies before letting go of it, so the waiter cannot
  // drop the scope while a task still touches it.
  std::vector<std::optional<Result>> places(items.size());
  std::mutex mutex;                  // guards running
  std::condition_variable all_done;  // running reached 0
  size_t running = items.size();
  for (size_t i = 0; i < items.size(); ++i) {
    pool_->submit([&, i] {
      try {
        places[i].emplace(std::invoke(f, items[i]));
      } catch (...) {
        // Lost: its place stays empty.
      }
      std::lock_guard lock(mutex);
      if (--running == 0) all_done.notify_one();
    });
  }
  {
    std::unique_lock lock(mutex);
    all_done.wait(lock, [&] { return running == 0; });
  }

  for (std::optional<Result>& place : places) {
    if (place && !*place) return std::unexpected(std::move(place->error()));
  }
  for (std::optional<Result>& place : places) {
    if (!place)
      return std::unexpected(SkelvanError::internal_error(std::string(kMappedExecutionFailed)));
    values.push_back(std::move(**place));
  }
  return values;
}

}  // namespace skelvan::index

#endif  // SKELVAN_INDEX_EXECUTOR_H_
