// FileWatcher: a debouncing watch over a folder tree. Changes under the
// watched root arrive in batches: a batch goes out a fixed delay (the
// debounce) after its first change, so a stream of changes is delivered in
// steady steps and never held back. What a change is told as:
//
//   kind       any, access, create, modify, remove, other
//   modify     for kModify: what changed (data, metadata, name, ...)
//   rename     for a change of name: from (the old name, its partner unseen),
//              to (the new name, its old one unseen), both (one rename seen
//              whole: paths are {old, new})
//   paths      the absolute paths concerned, one, or two for a whole rename
//   rescan     the service lost track of changes: the caller must look at
//              everything again
//
// linux/inotify_watcher.h backs it with the kernel's events; tests script one
// with fake/scripted_watcher.h.
#ifndef VELMO_PLATFORM_FILE_WATCHER_H_
#define VELMO_PLATFORM_FILE_WATCHER_H_

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmo::platform {

enum class FileEventKind : uint8_t { kAny, kAccess, kCreate, kModify, kRemove, kOther };
enum class ModifyKind : uint8_t { kAny, kData, kMetadata, kName, kOther };
enum class RenameMode : uint8_t { kAny, kTo, kFrom, kBoth, kOther };

struct FileEvent {
  FileEventKind kind = FileEventKind::kAny;
  ModifyKind modify = ModifyKind::kAny;  // meaningful for kModify only
  RenameMode rename = RenameMode::kAny;  // meaningful for a kModify of kName only
  std::vector<std::filesystem::path> paths;
  bool rescan = false;

  static FileEvent created(std::filesystem::path path);
  static FileEvent removed(std::filesystem::path path);
  static FileEvent data_changed(std::filesystem::path path);
  static FileEvent metadata_changed(std::filesystem::path path);
  // One rename seen whole: paths {from, to}.
  static FileEvent renamed(std::filesystem::path from, std::filesystem::path to);
  // A name that left (moved away, its new name unseen).
  static FileEvent renamed_from(std::filesystem::path path);
  // A name that arrived (moved in, its old name unseen).
  static FileEvent renamed_to(std::filesystem::path path);
  // Changes were lost below `path`.
  static FileEvent lost_track(std::filesystem::path path);

  friend bool operator==(const FileEvent&, const FileEvent&) = default;
};

// One delivery of the service: changes, or problems it met while watching
// (each a message; the watch goes on).
struct WatchBatch {
  std::vector<FileEvent> events;    // in the order they happened
  std::vector<std::string> errors;  // messages

  friend bool operator==(const WatchBatch&, const WatchBatch&) = default;
};

// What waiting for the next batch gave.
struct WatchDelivery {
  enum class Status : uint8_t {
    kBatch,     // `batch` holds the next batch
    kTimedOut,  // nothing arrived in time
    kClosed,    // the service has stopped and will deliver nothing more
  };
  Status status = Status::kTimedOut;
  WatchBatch batch;
  // kClosed because a folder could not be watched (the system's text); none
  // when the service stopped for another reason (the root went away).
  std::optional<std::string> watch_failure;
};

class FileWatcher {
 public:
  virtual ~FileWatcher() = default;

  // Watches the folder `root` and every folder below it, never through a
  // symbolic link; folders that appear or move in later are watched as they
  // come. Call once. Errors: the system's text (the root cannot be watched,
  // or the system's limit of watches is reached).
  virtual std::expected<void, std::string> watch_tree(const std::filesystem::path& root) = 0;

  // Waits up to `timeout` for the next batch. Once the service has stopped
  // (the root was deleted, moved or unmounted, or a later folder could not
  // be watched), answers kClosed after the batches still queued.
  virtual WatchDelivery next(std::chrono::milliseconds timeout) = 0;
};

// Makes a watcher whose batches go out `debounce` after their first change;
// the error is the system's text.
using FileWatcherFactory = std::function<std::expected<std::unique_ptr<FileWatcher>, std::string>(
    std::chrono::milliseconds debounce)>;

// The system's watcher (inotify on Linux).
FileWatcherFactory system_file_watchers();

}  // namespace velmo::platform

#endif  // VELMO_PLATFORM_FILE_WATCHER_H_
