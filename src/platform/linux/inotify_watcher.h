// InotifyWatcher: the FileWatcher on Linux's inotify. One watch per folder of
// the tree, never through a symbolic link; a folder that is created or moved
// in is watched as its event arrives, and what it already holds by then is
// told as created (its early contents would otherwise pass unseen). A folder
// renamed or moved inside the tree keeps its watches under the new paths;
// one moved out loses them. The two halves of a rename (one cookie) make one
// event with both paths; a lone half is a rename "from" or "to". A full
// kernel queue (IN_Q_OVERFLOW) is told as lost track of the root, and the
// tree's folders are watched again under their present paths. The root
// deleted, moved or unmounted stops the service; so does a later folder that
// cannot be watched for the system's limit (ENOSPC), with the system's text.
//
// A thread of its own ("velmo-fswatch") reads the kernel's events and gathers
// them in an EventDebouncer; the destructor stops and joins it.
#ifndef VELMO_PLATFORM_LINUX_INOTIFY_WATCHER_H_
#define VELMO_PLATFORM_LINUX_INOTIFY_WATCHER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>  // std::jthread
#include <unordered_map>
#include <vector>

#include "platform/event_debouncer.h"
#include "platform/file_watcher.h"

struct inotify_event;

namespace velmo::platform {

class InotifyWatcher final : public FileWatcher {
 public:
  // A watcher with nothing watched yet. Errors: the system's text when no
  // inotify instance can be made (the per-user limit of instances).
  static std::expected<std::unique_ptr<InotifyWatcher>, std::string> open(
      std::chrono::milliseconds debounce);
  ~InotifyWatcher() override;
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  std::expected<void, std::string> watch_tree(const std::filesystem::path& root) override;
  WatchDelivery next(std::chrono::milliseconds timeout) override;

  // How many folders are watched now (read by tests once the service is
  // quiet).
  size_t watched_folders() const;

 private:
  using Clock = std::chrono::steady_clock;

  // The first half of a rename, waiting for its partner.
  struct PendingMove {
    uint32_t cookie = 0;
    std::filesystem::path path;
    bool is_folder = false;
    Clock::time_point deadline;  // told as a lone half after this
  };

  // Whether a folder could be watched. kGone: it vanished or is no folder
  // any more; kRefused: the system said no (told as a problem of the
  // batch); kLimit: the system's limit of watches, which stops the service.
  enum class AddOutcome : uint8_t { kAdded, kGone, kRefused, kLimit };

  InotifyWatcher(int inotify_fd, int wake_fd, std::chrono::milliseconds debounce);

  void read_loop();
  // Reads every queued kernel event; false once the service has closed.
  bool drain();
  // Tells a rename half whose partner is overdue alone, and hands a due
  // batch over.
  void keep_time();
  // Handles one kernel event; false once the service has closed.
  bool handle(const inotify_event& event);
  // Watches `folder` alone; sets `wd`, or last_error_ when it fails.
  AddOutcome add_folder(const std::filesystem::path& folder, int* wd);
  // Watches every folder below `top`, which is watched already. With
  // `announce`, every entry found is told as created.
  AddOutcome add_subtree(const std::filesystem::path& top, bool announce);
  // Watches a folder that was created or moved in, and everything in it,
  // announced.
  AddOutcome add_new_folder(const std::filesystem::path& folder);
  void move_watches(const std::filesystem::path& from, const std::filesystem::path& to);
  void drop_watches(const std::filesystem::path& folder);
  void resolve_pending();
  void add(FileEvent event);
  void flush();
  // Stops the service after delivering what is gathered.
  void close(std::optional<std::string> watch_failure);

  const int inotify_fd_;
  const int wake_fd_;  // an eventfd that the destructor signals

  // Owned by whoever runs the watch: watch_tree until the reading thread
  // starts, the reading thread after.
  EventDebouncer debouncer_;
  std::filesystem::path root_;
  int root_wd_ = -1;
  std::optional<PendingMove> pending_;
  std::string last_error_;  // the system's text of the last failed watch

  mutable std::mutex table_mu_;                             // guards folders_
  std::unordered_map<int, std::filesystem::path> folders_;  // watch -> folder

  mutable std::mutex mu_;         // guards the members below
  std::condition_variable cv_;    // signalled when a batch is ready or the service closes
  std::deque<WatchBatch> ready_;  // batches not yet taken, oldest first
  bool closed_ = false;
  std::optional<std::string> watch_failure_;

  std::jthread reader_;  // runs read_loop once watch_tree succeeded; joined by the destructor
};

}  // namespace velmo::platform

#endif  // VELMO_PLATFORM_LINUX_INOTIFY_WATCHER_H_
