// Executor: runs per-segment search work. Every index gets the
// single-thread executor, which runs the work in the caller's thread, one
// segment after another; a thread-pool variant is reserved for later.
#ifndef SKELVAN_INDEX_EXECUTOR_H_
#define SKELVAN_INDEX_EXECUTOR_H_

#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>
#include <vector>

namespace skelvan::index {

class Executor {
 public:
  enum class Kind : uint8_t { kSingleThread, kThreadPool };

  static Executor single_thread() { return Executor(Kind::kSingleThread); }

  Kind kind() const { return kind_; }

  // `f` applied to each item, results in item order. The single-thread
  // variant calls `f` in the caller's thread, one item after another.
  template <class T, class F>
  auto map(F&& f, std::span<const T> items) const {
    using R = std::invoke_result_t<F&, const T&>;
    std::vector<R> out;
    out.reserve(items.size());
    for (const T& item : items) out.push_back(std::invoke(f, item));
    return out;
  }

 private:
  explicit Executor(Kind kind) : kind_(kind) {}

  Kind kind_;  // only kSingleThread is ever made
};

}  // namespace skelvan::index

#endif  // SKELVAN_INDEX_EXECUTOR_H_
