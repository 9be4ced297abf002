// RecordingEventSink: an EventSink for tests that keeps every event, in the
// order emitted, and lets a test wait for one to arrive from another thread.
#ifndef VELMO_RUNTIME_FAKE_RECORDING_EVENT_SINK_H_
#define VELMO_RUNTIME_FAKE_RECORDING_EVENT_SINK_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runtime/event_sink.h"

namespace velmo::runtime::fake {

struct RecordedEvent {
  EventTarget target;
  std::string name;
  nlohmann::ordered_json payload;
};

class RecordingEventSink final : public EventSink {
 public:
  void emit(const EventTarget& target, std::string_view name,
            const nlohmann::ordered_json& payload) override;

  // Every event so far, oldest first.
  std::vector<RecordedEvent> events() const;
  // The events so far named `name`, oldest first.
  std::vector<RecordedEvent> named(std::string_view name) const;
  // Waits until at least `count` events named `name` have arrived, or
  // `timeout` has passed; answers whether they arrived.
  bool wait_for(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const;
  void clear();

 private:
  std::size_t count_named(std::string_view name) const;  // REQUIRES: mu_ held

  mutable std::mutex mu_;               // guards events_
  mutable std::condition_variable cv_;  // signalled on every event
  std::vector<RecordedEvent> events_;
};

}  // namespace velmo::runtime::fake

#endif  // VELMO_RUNTIME_FAKE_RECORDING_EVENT_SINK_H_
