// Lock and DirectoryLock: lock files of an index folder and the guard of a
// lock that is held.
#ifndef SKELVAN_DIRECTORY_LOCK_H_
#define SKELVAN_DIRECTORY_LOCK_H_

#include <memory>
#include <string_view>
#include <utility>

namespace skelvan::directory {

// A lock file: its path relative to the directory, and whether acquiring it
// waits for the holder (blocking) or fails at once with LockBusy. Constant
// and trivially destroyed, so that a reload still running on a watcher
// thread while the process exits never reads a destroyed lock name.
struct Lock {
  std::string_view filepath;
  bool is_blocking = false;
};

// Held by the index writer for its lifetime: at most one writer per index,
// in this process or another. Never waits.
inline constexpr Lock kIndexWriterLock{".skelvan-writer.lock", false};
// Held by a reader while it lists and opens the searchable segments, and by
// garbage collection while it chooses what to delete. Waits for the holder.
inline constexpr Lock kMetaLock{".skelvan-meta.lock", true};

// The guard of an acquired lock; destroying it releases the lock. The lock
// file itself stays in the folder and means nothing by its presence.
// Move-only; may be handed to and dropped on any thread.
class DirectoryLock {
 public:
  // What an implementation holds while the lock is taken.
  class Guard {
   public:
    virtual ~Guard() = default;
  };

  explicit DirectoryLock(std::unique_ptr<Guard> guard) : guard_(std::move(guard)) {}

 private:
  std::unique_ptr<Guard> guard_;  // releases the lock when destroyed
};

}  // namespace skelvan::directory

#endif  // SKELVAN_DIRECTORY_LOCK_H_
