/*
 * Collects events in arrival order and drops repeats by key. add() appends to events_ while where_
 * remembers each key's live slot, and take() moves the live slots out and resets all state, so the
 * object can be reused at once.
 */
#include "platform/event_debouncer.h"

#include <algorithm>
#include <utility>

namespace velmo::platform {
namespace {

// The identity of an event for coalescing: its kinds, its paths, its flag.
// NUL separates the paths, since no path holds one.
std::string key_of(const FileEvent& event) {
  std::string key;
  key.push_back(static_cast<char>(event.kind));
  key.push_back(static_cast<char>(event.modify));
  key.push_back(static_cast<char>(event.rename));
  key.push_back(event.rescan ? '1' : '0');
  for (const auto& path : event.paths) {
    key.push_back('\0');
    key += path.native();
  }
  return key;
}

}  // namespace

void EventDebouncer::start_batch(Clock::time_point now) {
  // Later events must not push the time back, or a steady stream would never be delivered.
  if (!due_) due_ = now + delay_;
}

void EventDebouncer::add(FileEvent event, Clock::time_point now) {
  start_batch(now);
  // events_.size() is the slot that emplace_back fills below, so nothing may be appended in
  // between.
  auto [it, inserted] = where_.try_emplace(key_of(event), events_.size());
  if (!inserted) {
    // Emptying the old slot instead of erasing it keeps the other indexes in where_ right.
    events_[it->second].reset();
    it->second = events_.size();
  }
  events_.emplace_back(std::move(event));
}

void EventDebouncer::add_error(std::string message, Clock::time_point now) {
  start_batch(now);
  if (std::find(errors_.begin(), errors_.end(), message) == errors_.end()) {
    errors_.push_back(std::move(message));
  }
}

WatchBatch EventDebouncer::take() {
  WatchBatch batch;
  batch.events.reserve(where_.size());
  for (auto& event : events_) {
    if (event) batch.events.push_back(std::move(*event));
  }
  batch.errors = std::move(errors_);
  events_.clear();
  where_.clear();
  errors_.clear();
  due_.reset();
  return batch;
}

}  // namespace velmo::platform
