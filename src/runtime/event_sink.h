// EventSink: how code below the shell tells the windows that something
// happened ("velmo:index-committed", "velmo:paths-changed", ...). The shell
// implements it over its windows; tests use fake::RecordingEventSink.
#ifndef VELMO_RUNTIME_EVENT_SINK_H_
#define VELMO_RUNTIME_EVENT_SINK_H_

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::runtime {

// Where an event goes: every window, or the one window with a label
// ("main", "find", "capture").
struct EventTarget {
  std::optional<std::string> window;  // none: every window

  static EventTarget all() { return {}; }
  static EventTarget to(std::string label) { return {std::move(label)}; }
  friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

class EventSink {
 public:
  virtual ~EventSink() = default;

  // Sends the event `name` with `payload` (null for none) to `target`.
  // Safe from any thread; never blocks on the windows and never fails: an
  // event for a window that does not exist, or that arrives after the app
  // began to quit, is dropped.
  virtual void emit(const EventTarget& target, std::string_view name,
                    const nlohmann::ordered_json& payload) = 0;
};

}  // namespace velmo::runtime

#endif  // VELMO_RUNTIME_EVENT_SINK_H_
