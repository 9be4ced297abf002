// MmapDirectory: the Directory over a real folder.
//
// Files are read through read-only memory maps that every reader of one file
// shares (a cache of weak references keyed by the joined path, so the cache
// never keeps a map alive); new files are written sequentially and fully
// synced once their writer is terminated, on a thread of the directory's
// (file_syncer.h), and the atomic write of "meta.json", which names them,
// waits for those syncs and fails with their first failure before it
// writes; small files are replaced through a ".tmpXXXXXX" file and a
// rename; locks are flock() locks on lock files, so two holders exclude
// each other even inside one process; watch() runs a FileWatcher on
// "meta.json".
//
// The handle is cheap to copy; all copies share the cache and the watcher,
// which live until the last copy is gone. When it goes, the watcher thread is
// told to stop and ends on its own (nobody waits for it); maps still held by
// readers stay valid.
//
// Errors carry the path as given, except get_file_handle and open_read, which
// report the root joined with it for failures of the file itself.
#ifndef SKELVAN_DIRECTORY_MMAP_DIRECTORY_H_
#define SKELVAN_DIRECTORY_MMAP_DIRECTORY_H_

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "skelvan/directory/directory.h"
#include "skelvan/directory/file_watcher.h"

namespace skelvan::directory {

class MmapDirectory final : public Directory {
 public:
  // Opens the folder at `path`: absent or inaccessible is DoesNotExist, a
  // path that is not a folder NotADirectory (both carry `path` as given).
  // Nothing is created, locked or read in the folder. `poll_interval` is the
  // watcher's; tests may shorten it.
  static std::expected<MmapDirectory, OpenDirectoryError> open(
      const std::filesystem::path& path,
      std::chrono::milliseconds poll_interval = FileWatcher::kPollInterval);

  // The canonical (absolute, links resolved) path of the folder.
  const std::filesystem::path& root_path() const;
  // Files whose shared map is alive in the cache.
  size_t num_mapped_files() const;

  std::unique_ptr<Directory> box_clone() const override;
  // MmapDirectory("/canonical/root").
  std::string debug_string() const override;
  std::expected<std::shared_ptr<const common::FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override;
  std::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const override;
  // Drops this process's pages of the file's shared map when one is alive
  // (madvise MADV_DONTNEED: a read-only file map reads them again on touch).
  void release_resident_pages(const std::filesystem::path& path) const override;
  // The same for each of `paths` whose map is alive, in one process_madvise
  // call where the kernel takes it (resident_pages.h).
  void release_resident_files(std::span<const std::filesystem::path> paths) const override;
  // The same for the whole pages `bytes` touches, when they lie in the
  // file's live map.
  void release_resident_range(const std::filesystem::path& path,
                              std::span<const uint8_t> bytes) const override;
  std::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const override;
  std::expected<FileWriter, OpenWriteError> open_write(
      const std::filesystem::path& path) const override;
  std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& path) const override;
  IoResult<void> atomic_write(const std::filesystem::path& path,
                              std::span<const uint8_t> content) const override;
  IoResult<void> sync_directory() const override;
  std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const override;
  SkelvanResult<WatchSubscription> watch(WatchCallback callback) const override;

 private:
  struct Inner;
  explicit MmapDirectory(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<Inner> inner_;  // shared by every copy
};

}  // namespace skelvan::directory

#endif  // SKELVAN_DIRECTORY_MMAP_DIRECTORY_H_
