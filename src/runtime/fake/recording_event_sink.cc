/*
 * Appends each emitted event to one list under a mutex and answers queries with copies, so a test
 * can inspect its result while other threads go on emitting.
 */
#include "runtime/fake/recording_event_sink.h"

namespace velmo::runtime::fake {

void RecordingEventSink::emit(const EventTarget& target, std::string_view name,
                              const nlohmann::ordered_json& payload) {
  {
    std::lock_guard lock(mu_);
    events_.push_back({target, std::string(name), payload});
  }
  // Notified once the lock is released, so a woken waiter need not block again on mu_.
  cv_.notify_all();
}

std::vector<RecordedEvent> RecordingEventSink::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<RecordedEvent> RecordingEventSink::named(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedEvent> out;
  for (const RecordedEvent& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

bool RecordingEventSink::wait_for(std::string_view name, std::size_t count,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The predicate runs with mu_ held, as count_named() requires, and before the first sleep:
  // events recorded earlier count, and a `count` of 0 succeeds at once.
  return cv_.wait_for(lock, timeout, [&] { return count_named(name) >= count; });
}

void RecordingEventSink::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

std::size_t RecordingEventSink::count_named(std::string_view name) const {
  std::size_t n = 0;
  for (const RecordedEvent& e : events_) n += e.name == name ? 1 : 0;
  return n;
}

}  // namespace velmo::runtime::fake
