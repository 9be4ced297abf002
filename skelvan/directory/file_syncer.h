// FileSyncer: the full syncs of a folder's finished files, on a thread of
// their own.
//
// Every file the engine writes is synced fully once its writer terminates,
// and a commit names files (meta.json) only after that. Synced on the
// writing thread, each segment file of a first scan kept an indexing worker
// or a merge waiting on the disk, and most of those files are merged away
// long before any commit names them. Here terminate hands the file over and
// goes on; the write of meta.json waits for every file handed over before
// it, so a commit still finds each file it names synced, and a failed sync
// fails that commit instead of the terminate. A file's turn comes a little
// after it was handed over (kSyncDelay), sooner when a commit waits or many
// files wait, so that one deleted before its turn (a small segment merged
// away) is never synced: each sync of a new file also commits the file
// system's journal, which other threads' creates, renames and deletes wait
// behind.
#ifndef SKELVAN_DIRECTORY_FILE_SYNCER_H_
#define SKELVAN_DIRECTORY_FILE_SYNCER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "skelvan/common/io_error.h"

namespace skelvan::directory {

// The full flush of a file or folder to stable storage (fsync on Linux),
// repeated while interrupted.
IoResult<void> full_sync(int fd);

class FileSyncer {
 public:
  // How a file is synced; tests put failures and waits in.
  using Sync = std::function<IoResult<void>(int fd)>;
  // How many files may wait for their sync; the next one is synced on the
  // thread that hands it over, which bounds the open descriptors.
  static constexpr size_t kMaxWaiting = 256;
  // How long a file waits for its sync unless something hurries it: long
  // enough for a first scan's smallest segments to be merged away.
  static constexpr std::chrono::milliseconds kSyncDelay{1'000};

  explicit FileSyncer(Sync sync = full_sync, std::chrono::milliseconds delay = kSyncDelay)
      : sync_(std::move(sync)), delay_(delay) {}
  FileSyncer(const FileSyncer&) = delete;
  FileSyncer& operator=(const FileSyncer&) = delete;
  // Syncs the files still waiting, then ends the thread.
  ~FileSyncer();

  // Takes the open file `fd` of the file at `path` (its joined path), whose
  // writing is done, to be synced and closed. Synced on the caller's thread,
  // with that sync's result, when the thread cannot start or kMaxWaiting
  // files wait.
  IoResult<void> hand_over(std::string path, int fd);

  // The file at `path` was deleted: it is closed without a sync if it still
  // waits, and a failed sync of it no longer counts.
  void forget(const std::string& path);

  // Waits until every file handed over before the call is synced; the first
  // failure of a file that was not deleted since, if any. A failure stays
  // until its file is forgotten: its bytes may not have reached the disk,
  // whatever a later sync of it says.
  IoResult<void> wait_synced();

 private:
  struct Waiting {
    uint64_t ticket;
    std::string path;
    int fd;
    std::chrono::steady_clock::time_point due;  // when its turn comes unhurried
  };

  // The thread's loop: syncs and closes the oldest file waiting once its
  // turn comes, until stopping and nothing waits.
  void sync_loop();
  // Whether the oldest file waiting is synced now rather than at its due
  // time. REQUIRES: mu_ held, a file waits.
  bool hurried() const { return stopping_ || waiters_ > 0 || waiting_.size() >= kMaxWaiting / 2; }
  // Starts the thread if it is not running. False when it cannot start.
  // REQUIRES: mu_ held.
  bool ensure_thread();

  const Sync sync_;
  const std::chrono::milliseconds delay_;
  std::mutex mu_;                     // guards everything below; thread_ starts under it
  std::condition_variable queued_;    // a file waits, a caller waits for syncs, or stopping
  std::condition_variable synced_;    // a file's turn is over
  std::deque<Waiting> waiting_;       // oldest first
  uint64_t next_ticket_ = 1;          // the next file's ticket
  uint64_t in_flight_ = 0;            // ticket of the file being synced, 0 for none
  std::string in_flight_path_;        // its path
  bool in_flight_forgotten_ = false;  // deleted while being synced
  // Files whose sync failed and that were not deleted since, oldest first
  // (rare, so a list).
  std::vector<std::pair<std::string, IoError>> failed_;
  size_t waiters_ = 0;  // callers in wait_synced
  bool stopping_ = false;
  std::thread thread_;  // started by the first hand-over
};

}  // namespace skelvan::directory

#endif  // SKELVAN_DIRECTORY_FILE_SYNCER_H_
