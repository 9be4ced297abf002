// Directory: the flat folder of named files that holds one index.
//
// The engine reaches every file of an index through this interface and never
// touches the file system itself. Files are named by relative paths (in
// practice bare names: "meta.json", segment files); they are opened for
// reading as shared byte ranges, created once and written sequentially,
// replaced whole atomically ("meta.json", ".managed.json" only), deleted, and
// guarded by lock files. Implementations are handles to shared state: every
// operation may be called from several threads at once, on one handle or on
// clones of it.
//
// Implementations: MmapDirectory (a real folder) and ManagedDirectory (which
// wraps one, ends every file it writes with a footer and tracks what it made).
#ifndef SKELVAN_DIRECTORY_DIRECTORY_H_
#define SKELVAN_DIRECTORY_DIRECTORY_H_

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "skelvan/common/file_handle.h"
#include "skelvan/common/file_slice.h"
#include "skelvan/common/io_error.h"
#include "skelvan/directory/file_writer.h"
#include "skelvan/directory/lock.h"
#include "skelvan/directory/watch_callback_list.h"
#include "skelvan/error/directory_error.h"
#include "skelvan/error/skelvan_error.h"

namespace skelvan::directory {

// The index metadata file, replaced atomically on every commit.
inline constexpr std::string_view kMetaFilepath = "meta.json";

class Directory {
 public:
  virtual ~Directory() = default;

  // A new handle sharing this one's state (map cache, watcher, managed set).
  virtual std::unique_ptr<Directory> box_clone() const = 0;

  // The implementation's debug form, e.g. MmapDirectory("/data/index").
  virtual std::string debug_string() const = 0;

  // A handle over the whole file through which any range can be read for as
  // long as the handle lives, even after the file is deleted. An absent file
  // is FileDoesNotExist.
  virtual std::expected<std::shared_ptr<const common::FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const = 0;

  // The same content as a FileSlice over the whole handle.
  virtual std::expected<common::FileSlice, OpenReadError> open_read(
      const std::filesystem::path& path) const;

  // Tells the directory that the caller has read through the file and will
  // not come back to it soon (a merge that finished with a source's files):
  // a directory that maps files may drop the pages this process holds of
  // that file's map, to be read again from the file or the system's cache
  // if anyone touches them later. Contents and open handles are unaffected;
  // an absent or unopened file is ignored. By default nothing is done.
  virtual void release_resident_pages(const std::filesystem::path& path) const;

  // release_resident_pages of each of `paths`, at once where the directory
  // can: a merge that read through many sources' files gives them back
  // together. By default, one after the other.
  virtual void release_resident_files(std::span<const std::filesystem::path> paths) const;

  // The same for the pages under `bytes` alone, a range of `path` that a
  // reader got from this directory: a large file copied through its map
  // gives back each piece once it is written out, instead of holding the
  // whole file until the end. Bytes that do not lie in that file's map
  // (a copy on the heap, another file) are left alone.
  virtual void release_resident_range(const std::filesystem::path& path,
                                      std::span<const uint8_t> bytes) const;

  // Removes the file; handles already open keep reading the old content. An
  // absent file is FileDoesNotExist.
  virtual std::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const = 0;

  // Whether the file is there; a failure to look other than absence is an error.
  virtual std::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const = 0;

  // Creates a new file for writing; an existing file is never overwritten
  // (FileAlreadyExists). The content is durable once the writer is terminated.
  virtual std::expected<FileWriter, OpenWriteError> open_write(
      const std::filesystem::path& path) const = 0;

  // The whole content of a small file replaced only by atomic_write; never a
  // mixture of two versions. An absent file is FileDoesNotExist.
  virtual std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& path) const = 0;

  // Replaces the file whole: readers see the old or the new content. The
  // folder entry is made durable only by a later sync_directory.
  virtual IoResult<void> atomic_write(const std::filesystem::path& path,
                                      std::span<const uint8_t> content) const = 0;

  // Makes the folder's entries (creations, renames, removals) durable.
  virtual IoResult<void> sync_directory() const = 0;

  // Takes `lock`: a blocking lock waits until it is free, a non-blocking one
  // held elsewhere fails at once with LockBusy. Holders exclude each other in
  // this process and in others. Held until the DirectoryLock is destroyed.
  virtual std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const = 0;

  // Calls `callback` after "meta.json" changed, for as long as the returned
  // subscription lives.
  virtual SkelvanResult<WatchSubscription> watch(WatchCallback callback) const = 0;
};

}  // namespace skelvan::directory

#endif  // SKELVAN_DIRECTORY_DIRECTORY_H_
