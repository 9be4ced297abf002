// IndexJob: one request to a vault's indexer task, and the channel that
// carries them. Commands, the file-system watcher and the move commands send
// jobs; only the indexer task receives. The channel is unbounded, so a sender
// never waits for the task, and the task sees its end once the last sender
// (the Indexer, its clones, the watcher) is gone.
#ifndef VELMO_SEARCH_INDEX_INDEX_JOB_H_
#define VELMO_SEARCH_INDEX_INDEX_JOB_H_

#include <cstdint>
#include <string>
#include <utility>

#include "runtime/channel.h"
#include "runtime/watch.h"

namespace velmo::search::index {

struct IndexJob {
  enum class Kind : uint8_t {
    kChanged = 0,   // the note was written or appeared: read and index it
    kRemoved = 1,   // the note is gone: drop its document and rows
    kFullScan = 2,  // walk the whole vault and bring index and rows in step
  };

  Kind kind = Kind::kFullScan;
  std::string path;  // vault-relative, "/"-separated; empty for kFullScan

  static IndexJob changed(std::string path) { return {Kind::kChanged, std::move(path)}; }
  static IndexJob removed(std::string path) { return {Kind::kRemoved, std::move(path)}; }
  static IndexJob full_scan() { return {Kind::kFullScan, {}}; }

  friend bool operator==(const IndexJob&, const IndexJob&) = default;
};

using JobSender = runtime::Sender<IndexJob>;
using JobReceiver = runtime::Receiver<IndexJob>;

// A new job channel: its first sender and the indexer task's receiver.
inline std::pair<JobSender, JobReceiver> make_job_channel() {
  return runtime::make_channel<IndexJob>();
}

// The stop signal of the watcher thread: a latest-value boolean, false until
// the vault closes.
using StopSender = runtime::WatchSender<bool>;
using StopReceiver = runtime::WatchReceiver<bool>;

inline std::pair<StopSender, StopReceiver> make_stop_signal() {
  return runtime::make_watch<bool>(false);
}

}  // namespace velmo::search::index

#endif  // VELMO_SEARCH_INDEX_INDEX_JOB_H_
