// OneShotTimer: runs a task once after a delay on a short-lived thread of its
// own, unless cancelled first (the panels' pre-build after 3 s, the quit
// fallback after 5 s). The task runs on the timer's thread: work that must
// happen on the main thread hops there itself.
#ifndef VELMO_RUNTIME_ONE_SHOT_TIMER_H_
#define VELMO_RUNTIME_ONE_SHOT_TIMER_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/task.h"

namespace velmo::runtime {

class OneShotTimer {
 public:
  // Starts the thread "<name>", which runs `task` once `delay` has passed
  // on the monotonic clock.
  OneShotTimer(std::string name, std::chrono::steady_clock::duration delay, Task task);
  // Cancels the timer if it has not fired and joins its thread; a task that
  // already runs is waited for. REQUIRES: not called from the task itself.
  ~OneShotTimer();
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // Keeps the task from running if it has not started; answers whether it
  // was stopped in time. Never waits for a running task.
  bool cancel();

 private:
  std::mutex mu_;                   // guards state_
  std::condition_variable_any cv_;  // wakes the thread on cancel
  enum class State { kWaiting, kFired, kCancelled } state_ = State::kWaiting;
  std::jthread thread_;  // last: started after the members it uses exist
};

}  // namespace velmo::runtime

#endif  // VELMO_RUNTIME_ONE_SHOT_TIMER_H_
