// The file-system watcher of an open vault. Other programs (a sync service,
// another editor, a file manager) change notes while the vault is open; the
// watcher turns the debounced file events under the vault root into
// IndexJobs on the indexer's job channel (watch_mapping.h) and tells the
// windows which notes changed:
//
//   "velmo:paths-changed"   {"paths": [...], "moved": [{"from","to"}]}
//   "velmo:watcher-status"  {"watching": false, "error": text}, sent once
//                           when the watcher ends on a failure
//
// It does not tell the app's own writes from other programs' changes: a note
// a command just wrote comes back as a job, which the indexer absorbs.
//
// One watcher runs per open index, on a thread of its own ("velmo-watcher")
// that Indexer::open starts and the indexer's stop signal ends. The thread
// owns what it uses (a job sender among it), so the indexer task ends only
// after the watcher has.
#ifndef VELMO_SEARCH_INDEX_WATCHER_H_
#define VELMO_SEARCH_INDEX_WATCHER_H_

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "platform/file_watcher.h"
#include "runtime/event_sink.h"
#include "search/index/index_job.h"
#include "search/index/indexer_task.h"
#include "search/index/watch_mapping.h"

namespace velmo::search::index {

inline constexpr std::string_view kPathsChangedEvent = "velmo:paths-changed";
inline constexpr std::string_view kWatcherStatusEvent = "velmo:watcher-status";
// A batch goes out this long after its first event; the stop signal is
// looked at as often.
inline constexpr std::chrono::milliseconds kWatchDebounce{500};

// Everything the watcher is given when it starts.
struct WatcherParts {
  std::filesystem::path root;  // the vault root (canonicalised again at start)
  JobSender jobs;
  StopReceiver stop;
  AppHandle app;  // events, and the "[indexer]" line of the thread's end
  // Writes one "[watcher] {message}" line.
  std::function<void(std::string_view message)> log;
  platform::FileWatcherFactory open_service;

  // The app's own: the system's file watcher and velmo::diag.
  static WatcherParts of(std::filesystem::path root, JobSender jobs, StopReceiver stop,
                         AppHandle app);
};

// Watches the vault until the stop signal is raised (or every sender of it
// is gone), then succeeds. Fails with AppError::generic: "debouncer: {}" when
// the watching service cannot be made, "watch: {}" when the root (or later a
// folder, at the system's limit of watches) cannot be watched, "file watcher
// stopped" when the service stops by itself (the root deleted, moved or
// unmounted). Blocks the calling thread meanwhile.
Result<void> run_watcher(WatcherParts& parts);

// The thread's body: run_watcher, then on a failure the line "[indexer]
// watcher exited: {message}" and "velmo:watcher-status" with `watching`
// false and `error` that message. Ends silently when stopped.
void watcher_thread(WatcherParts parts);

// Emits "velmo:paths-changed" with `paths` and `moved` to every window.
void emit_paths_changed(runtime::EventSink& events, std::span<const std::string> paths,
                        std::span<const MovedNote> moved);

}  // namespace velmo::search::index

#endif  // VELMO_SEARCH_INDEX_WATCHER_H_
