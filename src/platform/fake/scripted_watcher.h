// WatcherScript: a FileWatcher for tests, played from batches the test hands
// over while the watcher's user runs on another thread. The script also
// says whether making the watcher or watching the root fails, and when the
// service stops.
#ifndef VELMO_PLATFORM_FAKE_SCRIPTED_WATCHER_H_
#define VELMO_PLATFORM_FAKE_SCRIPTED_WATCHER_H_

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_watcher.h"

namespace velmo::platform::fake {

class WatcherScript {
 public:
  WatcherScript();

  // Makes watchers that play this script (each shares it).
  FileWatcherFactory factory() const;

  // Making a watcher fails with `text` from now on.
  void refuse_creation(std::string text);
  // Watching a root fails with `text` from now on.
  void refuse_watch(std::string text);
  // Queues `batch` for delivery.
  void deliver(WatchBatch batch);
  // Stops the service once the queued batches are taken, with the failure
  // of a folder that could not be watched, or none.
  void close(std::optional<std::string> watch_failure = std::nullopt);

  // The roots watched so far, and the debounce the last watcher was made with.
  std::vector<std::filesystem::path> watched_roots() const;
  std::optional<std::chrono::milliseconds> debounce() const;
  // Whether a watcher playing this script is alive now.
  bool watcher_alive() const;
  // Waits up to `timeout` until every queued batch was taken; answers
  // whether they were.
  bool wait_taken(std::chrono::milliseconds timeout) const;

  // What the script and the watchers it made share (defined with them).
  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the watchers made
};

}  // namespace velmo::platform::fake

#endif  // VELMO_PLATFORM_FAKE_SCRIPTED_WATCHER_H_
