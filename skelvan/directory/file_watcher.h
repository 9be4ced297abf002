// FileWatcher: tells subscribers when one file's content changed.
//
// The first watch() starts a thread that polls the file every 500 ms, takes a
// CRC-32 of its lines (line terminators left out) and, when it differs from
// the last one seen, runs every live callback (WatchCallbackList::broadcast)
// and waits for them before polling again. The first successful read always
// counts as a change, so a first subscriber is called once soon after
// subscribing. An absent, unreadable or special file (a FIFO, a device) is
// simply tried again later; a replacement with identical lines is not
// reported.
//
// The polling thread outlives the watcher and is never joined: a drop must
// not wait for a callback that may need what the dropping thread holds (the
// last copy of the directory, a reader's lock). The thread owns everything it
// uses through shared state and ends on its own once the watcher is gone:
// at once when it was sleeping, else after the broadcast in progress.
#ifndef SKELVAN_DIRECTORY_FILE_WATCHER_H_
#define SKELVAN_DIRECTORY_FILE_WATCHER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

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
  // Tells the polling thread to end, without waiting for it.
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
  std::stop_source stop_;  // cuts the polling thread's sleep short when the watcher goes
};

// The CRC-32 of the file's lines without their terminators (a line feed, or
// a carriage return and a line feed), or nothing when the file cannot be
// opened or read, is not a regular file or is not UTF-8.
std::optional<uint32_t> lines_checksum(const std::filesystem::path& path);

}  // namespace skelvan::directory

#endif  // SKELVAN_DIRECTORY_FILE_WATCHER_H_
