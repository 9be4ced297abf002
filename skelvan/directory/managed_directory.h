// ManagedDirectory: the Directory through which the engine reaches an index.
//
// It wraps another directory (the memory-mapped one) and adds three things:
//  - every file it creates is recorded first in ".managed.json", so files of
//    segments that are gone can be found and deleted later (collect_garbage);
//  - every file written through open_write ends with a footer (footer.h);
//  - every open for reading cuts that footer off, refusing a file whose
//    footer is missing, damaged or of an index format this engine cannot read.
// Everything else passes through to the wrapped directory.
//
// ".managed.json": one compact JSON array of the managed names, in no
// particular order, then a line feed; written whole by atomic_write and
// carrying no footer. Absent means no managed file. Names beginning with "."
// (lock files, ".managed.json" itself, temporary files) are never managed.
//
// Copies share one managed set behind one read-write lock: registration holds
// it for writing across the save and the folder sync; a collection holds it
// for reading while it chooses what to delete, together with kMetaLock.
#ifndef SKELVAN_DIRECTORY_MANAGED_DIRECTORY_H_
#define SKELVAN_DIRECTORY_MANAGED_DIRECTORY_H_

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "skelvan/directory/directory.h"

namespace skelvan::directory {

inline constexpr std::string_view kManagedFilepath = ".managed.json";

// What a collection did, each list in the order the deletions were tried.
struct GarbageCollectionResult {
  std::vector<std::string> deleted_files;           // gone now (or already gone)
  std::vector<std::string> failed_to_delete_files;  // still there, still managed
};

class ManagedDirectory final : public Directory {
 public:
  // Reads ".managed.json" from `directory`. A list that is not a JSON array of
  // strings is DataCorruption ("Managed file cannot be deserialized: ...");
  // names that are not bare file names of the folder (holding "/" or a NUL,
  // or beginning with ".") are dropped, so collection never reaches outside
  // the folder. Nothing is written.
  static SkelvanResult<ManagedDirectory> wrap(std::unique_ptr<Directory> directory);

  // A copy clones the wrapped directory and shares the managed set.
  ManagedDirectory(const ManagedDirectory& other);
  ManagedDirectory& operator=(const ManagedDirectory& other);
  ManagedDirectory(ManagedDirectory&&) noexcept = default;
  ManagedDirectory& operator=(ManagedDirectory&&) noexcept = default;

  // Records `path` as managed and saves ".managed.json" when it is new; the
  // save that creates the list also syncs the folder. Names beginning with
  // "." are ignored. On a failed save the name stays in the set in memory.
  IoResult<void> register_file_as_managed(const std::filesystem::path& path) const;

  // Deletes every managed file not in the living set. The set is produced by
  // `get_living_files` while kMetaLock is held (so a reader that listed its
  // segments under that lock has opened them first); the deletions run
  // without locks. A file already gone counts as deleted; a failed deletion
  // leaves the file managed for the next collection. When anything was
  // deleted, the folder is synced and ".managed.json" rewritten. When
  // `get_living_files` fails (it cannot tell what lives), nothing is
  // deleted and its error is returned.
  SkelvanResult<GarbageCollectionResult> collect_garbage(
      const std::function<SkelvanResult<std::unordered_set<std::string>>()>& get_living_files)
      const;

  // The managed names, sorted (a snapshot).
  std::vector<std::string> managed_paths() const;

  std::unique_ptr<Directory> box_clone() const override;
  // ManagedDirectory { directory: ..., meta_informations: RwLock { data:
  // MetaInformation { managed_paths: {"a", "b"} } } }, names sorted.
  std::string debug_string() const override;
  // The body of the file (the footer cut off), as a handle.
  std::expected<std::shared_ptr<const common::FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override;
  // The body of the file; a bad footer is IoError with `path`, an unreadable
  // index format IncompatibleIndex. The checksum is not verified.
  std::expected<common::FileSlice, OpenReadError> open_read(
      const std::filesystem::path& path) const override;
  std::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const override;
  // Passed to the wrapped directory.
  void release_resident_pages(const std::filesystem::path& path) const override;
  void release_resident_files(std::span<const std::filesystem::path> paths) const override;
  void release_resident_range(const std::filesystem::path& path,
                              std::span<const uint8_t> bytes) const override;
  std::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const override;
  // Registers `path` (before the file exists), then opens it on the wrapped
  // directory; terminating the writer appends the footer and syncs.
  std::expected<FileWriter, OpenWriteError> open_write(
      const std::filesystem::path& path) const override;
  std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& path) const override;
  // Registers `path`, then replaces it; no footer is added.
  IoResult<void> atomic_write(const std::filesystem::path& path,
                              std::span<const uint8_t> content) const override;
  IoResult<void> sync_directory() const override;
  std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const override;
  SkelvanResult<WatchSubscription> watch(WatchCallback callback) const override;

 private:
  struct MetaInformation {
    mutable std::shared_mutex mutex;                // guards managed_paths
    std::unordered_set<std::string> managed_paths;  // relative names of managed files
  };

  ManagedDirectory(std::unique_ptr<Directory> directory,
                   std::shared_ptr<MetaInformation> meta_informations)
      : directory_(std::move(directory)), meta_informations_(std::move(meta_informations)) {}

  std::unique_ptr<Directory> directory_;                // the wrapped directory
  std::shared_ptr<MetaInformation> meta_informations_;  // shared by every copy
};

// Writes ".managed.json" listing `managed_paths` through `directory` (an
// atomic write). A name that is not UTF-8 cannot be written: that is an
// invalid-data error and nothing is written.
IoResult<void> save_managed_paths(const Directory& directory,
                                  const std::unordered_set<std::string>& managed_paths);

}  // namespace skelvan::directory

#endif  // SKELVAN_DIRECTORY_MANAGED_DIRECTORY_H_
