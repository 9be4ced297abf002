/*
 * Turns each event into one JSON text and copies it into the queue of every live subscription that
 * wants it. publish() fills the queues on the caller's thread and next() empties one on its
 * client's thread. EventStreams::mu_ is taken before a subscription's own mu_, and a waiting
 * next() holds neither, so a slow client does not hold up publishing.
 */
#include "shell/test_host/event_stream.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace velmo::shell::test_host {

std::string event_message(std::string_view name, std::string_view payload_json) {
  // The payload is already JSON; only the name needs writing.
  std::string message = R"({"event":)";
  // Invalid UTF-8 in the name becomes the replacement character; the default handler would throw.
  message += nlohmann::json(std::string(name))
                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  message += R"(,"payload":)";
  // The payload is spliced in unparsed, so the caller must pass well-formed JSON.
  message += payload_json.empty() ? std::string_view("null") : payload_json;
  message += '}';
  return message;
}

std::shared_ptr<EventStreams::Subscription> EventStreams::subscribe(
    std::optional<std::string> window) {
  auto subscription = std::make_shared<Subscription>(std::move(window));
  std::lock_guard lock(mu_);
  // A latecomer is ended but not listed, so its first next() returns none at once.
  if (closed_) {
    subscription->end();
    return subscription;
  }
  // Departed clients are pruned here; publish() just skips them.
  std::erase_if(subscribers_, [](const auto& weak) { return weak.expired(); });
  subscribers_.push_back(subscription);
  return subscription;
}

void EventStreams::publish(const std::optional<std::string>& label, std::string_view name,
                           std::string_view payload_json) {
  const std::string message = event_message(name, payload_json);
  std::lock_guard lock(mu_);
  for (const auto& weak : subscribers_) {
    if (auto subscription = weak.lock(); subscription && subscription->wants(label)) {
      subscription->push(message);
    }
  }
}

void EventStreams::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (const auto& weak : subscribers_) {
    if (auto subscription = weak.lock()) subscription->end();
  }
  subscribers_.clear();
}

bool EventStreams::Subscription::wants(const std::optional<std::string>& label) const {
  return !label || !window_ || *label == *window_;
}

void EventStreams::Subscription::push(std::string message) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(message));
  }
  changed_.notify_one();
}

void EventStreams::Subscription::end() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  changed_.notify_one();
}

std::optional<std::string> EventStreams::Subscription::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, wait, [this] { return ended_ || !queue_.empty(); });
  // Closing wins over the queue: messages still unread at that moment are not delivered.
  if (ended_) return std::nullopt;
  if (queue_.empty()) return std::string();
  std::string message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

}  // namespace velmo::shell::test_host
