/*
 * Runs a task from a thread that sleeps until the deadline, a cancel or a stop request. Whichever
 * side first moves state_ out of kWaiting under mu_ decides whether the task runs.
 */
#include "runtime/one_shot_timer.h"

namespace velmo::runtime {

OneShotTimer::OneShotTimer(std::string name, std::chrono::steady_clock::duration delay, Task task) {
  // Taken before the thread starts, so slow thread start-up does not lengthen the delay.
  const auto deadline = std::chrono::steady_clock::now() + delay;
  thread_ = std::jthread([this, name = std::move(name), deadline,
                          task = std::move(task)](std::stop_token stop) mutable {
    name_this_thread(name);
    {
      std::unique_lock lock(mu_);
      const bool woken_early =
          cv_.wait_until(lock, stop, deadline, [this] { return state_ != State::kWaiting; });
      if (woken_early || stop.stop_requested() || state_ != State::kWaiting) return;
      state_ = State::kFired;
    }
    task();
  });
}

OneShotTimer::~OneShotTimer() {
  cancel();
  thread_.request_stop();
  // jthread joins here
}

bool OneShotTimer::cancel() {
  {
    std::lock_guard lock(mu_);
    // Cancelling twice answers true both times; false means the task was already claimed.
    if (state_ != State::kWaiting) return state_ == State::kCancelled;
    state_ = State::kCancelled;
  }
  cv_.notify_all();
  return true;
}

}  // namespace velmo::runtime
