// FileWatcher: tells subscribers when one file's content changed.
//
// The first watch() starts a thread that polls the file every 500 ms, takes a
// CRC-32 of its lines (line terminators left out) and, when it differs from
// the last one seen, runs every live callback (WatchCallbackList::broadcast)
// and waits for them before polling again. The first successful read always
// counts as a change, so a first subscriber is called once soon after
// subscribing. An absent or unreadable file is simply tried again later; a
// replacement with identical lines is not reported.
#ifndef SKELVAN_DIRECTORY_FILE_WATCHER_H_
#define SKELVAN_DIRECTORY_FILE_WATCHER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "skelvan/directory/watch_callback_list.h"

namespace skelvan::directory {

class FileWatcher {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{500};

  // Watches `path`; nothing starts until the first watch(). Tests may poll
  // faster with another interval.
  explicit FileWatcher(std::filesystem::path path,
                       std::chrono::milliseconds poll_interval = kPollInterval);
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;
  // Stops the thread and joins it: it ends after its current sleep is cut
  // short, or after the broadcast in progress completed. Destroyed from one
  // of this watcher's callbacks, it lets the thread end on its own instead.
  ~FileWatcher();

  // Subscribes `callback`; the first call starts the polling thread. A
  // watcher never restarts its thread once stopped.
  WatchSubscription watch(WatchCallback callback);

 private:
  enum State : uint8_t { kIdle = 0, kRunning = 1, kStopped = 2 };

  std::shared_ptr<const std::filesystem::path> path_;  // the watched file
  std::chrono::milliseconds poll_interval_;            // time between polls
  std::shared_ptr<WatchCallbackList> callbacks_;       // shared with the thread
  std::shared_ptr<std::atomic<uint8_t>> state_;        // a State; shared with the thread
  std::jthread thread_;                                // the polling thread, once started
};

// The CRC-32 of the file's lines without their terminators (a line feed, or
// a carriage return and a line feed), or nothing when the file cannot be
// opened or read or is not UTF-8.
std::optional<uint32_t> lines_checksum(const std::filesystem::path& path);

}  // namespace skelvan::directory

#endif  // SKELVAN_DIRECTORY_FILE_WATCHER_H_
