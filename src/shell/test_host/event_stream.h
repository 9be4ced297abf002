// EventStreams: the back end's events on their way to the loopback test
// host's event-stream clients. Each client holds a Subscription with its
// own queue of messages; publishing never blocks on a slow client.
#ifndef VELMO_SHELL_TEST_HOST_EVENT_STREAM_H_
#define VELMO_SHELL_TEST_HOST_EVENT_STREAM_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::shell::test_host {

// The message a client receives for one event: the JSON object
// {"event": name, "payload": payload}. `payload_json` is JSON text (empty
// for null).
std::string event_message(std::string_view name, std::string_view payload_json);

class EventStreams {
 public:
  class Subscription;

  // A new client that receives the events sent to every window and those
  // sent to `window`; with no window, every event whatever its target.
  std::shared_ptr<Subscription> subscribe(std::optional<std::string> window);

  // Queues the event for every client it is meant for (`label`: none for
  // every window). Safe from any thread.
  void publish(const std::optional<std::string>& label, std::string_view name,
               std::string_view payload_json);

  // Ends every stream, now and for clients that subscribe later.
  void close();

 private:
  std::mutex mu_;  // guards subscribers_ and closed_
  std::vector<std::weak_ptr<Subscription>> subscribers_;
  bool closed_ = false;
};

class EventStreams::Subscription {
 public:
  explicit Subscription(std::optional<std::string> window) : window_(std::move(window)) {}

  // The next message, waiting at most `wait`: a message, an empty text
  // when the wait ran out, or none once the streams were closed.
  std::optional<std::string> next(std::chrono::milliseconds wait);

 private:
  friend class EventStreams;
  bool wants(const std::optional<std::string>& label) const;
  void push(std::string message);
  void end();

  const std::optional<std::string> window_;
  std::mutex mu_;  // guards queue_ and ended_
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool ended_ = false;
};

}  // namespace velmo::shell::test_host

#endif  // VELMO_SHELL_TEST_HOST_EVENT_STREAM_H_
