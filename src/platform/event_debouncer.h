// EventDebouncer: gathers file events into batches. A batch is due a fixed
// delay after its first event, however many follow, so a stream of changes
// goes out in steady steps. Repeats are coalesced: an event equal to one the
// batch already holds (same kind, same paths) moves to the repeat's place,
// so the batch keeps each change once, in the order of its last occurrence.
// Not thread-safe: the watching thread owns it.
#ifndef VELMO_PLATFORM_EVENT_DEBOUNCER_H_
#define VELMO_PLATFORM_EVENT_DEBOUNCER_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_watcher.h"

namespace velmo::platform {

class EventDebouncer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit EventDebouncer(std::chrono::milliseconds delay) : delay_(delay) {}

  // Adds `event`, seen at `now`; the first event or error of a batch sets
  // when the batch is due.
  void add(FileEvent event, Clock::time_point now);
  // Adds a problem of the watch; the same message twice is kept once.
  void add_error(std::string message, Clock::time_point now);

  // When the gathered batch is due; none while nothing is gathered.
  std::optional<Clock::time_point> due() const { return due_; }
  bool empty() const { return !due_.has_value(); }

  // Hands the gathered batch over and starts a new one.
  WatchBatch take();

 private:
  void start_batch(Clock::time_point now);

  const std::chrono::milliseconds delay_;
  std::optional<Clock::time_point> due_;           // set while a batch is gathered
  std::vector<std::optional<FileEvent>> events_;   // none: replaced by a later repeat
  std::unordered_map<std::string, size_t> where_;  // event key -> its place in events_
  std::vector<std::string> errors_;                // distinct, in order
};

}  // namespace velmo::platform

#endif  // VELMO_PLATFORM_EVENT_DEBOUNCER_H_
