#include "skelvan/directory/mmap_directory.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "skelvan/directory/file_syncer.h"
#include "skelvan/directory/resident_pages.h"

namespace skelvan::directory {
namespace {

using common::FileHandle;
using common::OwnedBytesHandle;
using ownedbytes::OwnedBytes;

// One read-only, shared memory map of a whole file; the owner inside the
// OwnedBytes handed to readers. Unmapped when the last reader lets go.
class MmapArc {
 public:
  MmapArc(void* address, size_t length) : address_(address), length_(length) {}
  MmapArc(const MmapArc&) = delete;
  MmapArc& operator=(const MmapArc&) = delete;
  ~MmapArc() { ::munmap(address_, length_); }

  std::span<const uint8_t> bytes() const {
    return {static_cast<const uint8_t*>(address_), length_};
  }

  // Takes the map's pages out of this process's resident memory. Safe for a
  // read-only shared map of a file: a later touch reads the page back from
  // the file, whose content the engine never changes. Only a hint; a
  // failure leaves the pages where they are.
  void release_resident_pages() const { ::madvise(address_, length_, MADV_DONTNEED); }
  // The whole map, as a range for release_resident_ranges.
  iovec whole() const { return {address_, length_}; }

  // The same for the pages `bytes` touches, rounded out to whole pages
  // (a neighbour's page dropped with them is read again if needed). Bytes
  // outside the map are ignored: on the heap, the call would zero them.
  void release_resident_range(std::span<const uint8_t> bytes) const {
    const auto map_begin = reinterpret_cast<uintptr_t>(address_);
    const auto from = reinterpret_cast<uintptr_t>(bytes.data());
    if (bytes.empty() || from < map_begin || from - map_begin > length_ ||
        bytes.size() > length_ - (from - map_begin)) {
      return;
    }
    static const uintptr_t kPageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // The map starts on a page; its last page is whole in the address space.
    const uintptr_t page_from = from & ~(kPageSize - 1);
    const uintptr_t page_to = (from + bytes.size() + kPageSize - 1) & ~(kPageSize - 1);
    ::madvise(reinterpret_cast<void*>(page_from), page_to - page_from, MADV_DONTNEED);
  }

 private:
  void* address_;  // start of the map
  size_t length_;  // bytes mapped: the file's length when it was mapped
};

// Closes `fd` when it goes out of scope, unless released.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;  // -1 once released
};

// The writer of one file opened by open_write. Writes go straight to the
// file; terminate hands it to the directory's syncer, which syncs it fully
// and closes it (file_syncer.h). Otherwise the file is closed when the
// writer goes.
class SafeFileWriter final : public common::TerminatingWrite {
 public:
  SafeFileWriter(int fd, std::string path, std::shared_ptr<FileSyncer> syncer)
      : fd_(fd), path_(std::move(path)), syncer_(std::move(syncer)) {}
  ~SafeFileWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }

  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) return last_io_error();
    return static_cast<size_t>(n);
  }
  // Bytes written are already in the system's hands.
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref(common::TerminationToken) override {
    if (fd_ < 0) return std::unexpected(IoError::from_errno(EBADF));
    return syncer_->hand_over(std::move(path_), std::exchange(fd_, -1));
  }

 private:
  int fd_;                              // the open file, owned; -1 once handed over
  std::string path_;                    // joined
  std::shared_ptr<FileSyncer> syncer_;  // the directory's
};

// Writes all of `bytes` to `fd`, retrying interrupted and short writes.
IoResult<void> write_all_fd(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_io_error();
    }
    if (n == 0)
      return std::unexpected(
          IoError::make(IoErrorKind::kWriteZero, "failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

// Six random characters from the 62 ASCII letters and digits.
std::string random_suffix() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<uint8_t, 6> random{};
  size_t filled = 0;
  while (filled < random.size()) {
    const ssize_t n = ::getrandom(random.data() + filled, random.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    SKELVAN_CHECK(n > 0, "the system gave no random bytes");
    filled += static_cast<size_t>(n);
  }
  std::string out;
  for (uint8_t r : random) out.push_back(kAlphabet[r % kAlphabet.size()]);
  return out;
}

// Creates a new ".tmpXXXXXX" file in `folder`, owner-only read and write,
// trying fresh names while the chosen one is taken.
IoResult<std::pair<int, std::filesystem::path>> create_temp_file(
    const std::filesystem::path& folder) {
  constexpr int kMaxTries = 1 << 16;
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path candidate = folder / (".tmp" + random_suffix());
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{fd, std::move(candidate)};
    if (errno != EEXIST || attempt + 1 == kMaxTries) return last_io_error();
  }
}

// The lock guard: the open lock file and the lock's relative path. Closing
// the file releases the lock; the file stays in the folder.
class ReleaseLockFile final : public DirectoryLock::Guard {
 public:
  ReleaseLockFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~ReleaseLockFile() override { ::close(fd_); }

 private:
  int fd_;                      // the open lock file, holding the lock
  std::filesystem::path path_;  // the lock's relative path, for debugging
};

}  // namespace

struct MmapDirectory::Inner {
  Inner(std::filesystem::path root, std::chrono::milliseconds poll_interval)
      : root_path(std::move(root)), watcher(root_path / kMetaFilepath, poll_interval) {}

  const std::filesystem::path root_path;  // canonical
  // Every get_file_handle holds it from the lookup through the map and the
  // insert, so one file is never mapped twice at once.
  std::mutex cache_mutex;
  // Joined path -> that file's shared map; guarded by cache_mutex.
  std::unordered_map<std::string, std::weak_ptr<const MmapArc>> cache;
  FileWatcher watcher;  // of "meta.json"; idle until the first watch()
  // Syncs the files whose writers terminated; shared with those writers.
  std::shared_ptr<FileSyncer> syncer = std::make_shared<FileSyncer>();
};

std::expected<MmapDirectory, OpenDirectoryError> MmapDirectory::open(
    const std::filesystem::path& path, std::chrono::milliseconds poll_interval) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0)
    return std::unexpected(OpenDirectoryError::does_not_exist(path));
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) {
    return std::unexpected(OpenDirectoryError::io_error(IoError::from_errno(ec.value()), path));
  }
  if (!std::filesystem::is_directory(canonical, ec)) {
    return std::unexpected(OpenDirectoryError::not_a_directory(path));
  }
  return MmapDirectory(std::make_shared<Inner>(std::move(canonical), poll_interval));
}

const std::filesystem::path& MmapDirectory::root_path() const { return inner_->root_path; }

size_t MmapDirectory::num_mapped_files() const {
  std::lock_guard lock(inner_->cache_mutex);
  size_t live = 0;
  for (const auto& [path, map] : inner_->cache) live += map.expired() ? 0 : 1;
  return live;
}

std::unique_ptr<Directory> MmapDirectory::box_clone() const {
  return std::make_unique<MmapDirectory>(*this);
}

std::string MmapDirectory::debug_string() const {
  return fmt::format("MmapDirectory({})", debug_path(inner_->root_path));
}

std::expected<std::shared_ptr<const FileHandle>, OpenReadError> MmapDirectory::get_file_handle(
    const std::filesystem::path& path) const {
  const std::filesystem::path full = inner_->root_path / path;
  std::lock_guard lock(inner_->cache_mutex);
  if (auto it = inner_->cache.find(full.native()); it != inner_->cache.end()) {
    if (std::shared_ptr<const MmapArc> map = it->second.lock()) {
      const std::span<const uint8_t> bytes = map->bytes();
      return std::make_shared<const OwnedBytesHandle>(
          OwnedBytes::from_owner(std::move(map), bytes));
    }
    inner_->cache.erase(it);
  }
  FdCloser fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::unexpected(OpenReadError::file_does_not_exist(full));
    return std::unexpected(OpenReadError::io_error(IoError::from_errno(errno), full));
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) {
    return std::unexpected(OpenReadError::io_error(IoError::from_errno(errno), full));
  }
  if (info.st_size == 0) return std::make_shared<const OwnedBytesHandle>(OwnedBytes::empty());
  const size_t length = static_cast<size_t>(info.st_size);
  void* address = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (address == MAP_FAILED) {
    return std::unexpected(OpenReadError::io_error(IoError::from_errno(errno), full));
  }
  auto map = std::make_shared<const MmapArc>(address, length);
  inner_->cache[full.native()] = map;
  const std::span<const uint8_t> bytes = map->bytes();
  return std::make_shared<const OwnedBytesHandle>(OwnedBytes::from_owner(std::move(map), bytes));
}

void MmapDirectory::release_resident_pages(const std::filesystem::path& path) const {
  std::shared_ptr<const MmapArc> map;
  {
    std::lock_guard lock(inner_->cache_mutex);
    auto it = inner_->cache.find((inner_->root_path / path).native());
    if (it == inner_->cache.end()) return;
    map = it->second.lock();
  }
  // Outside the lock: dropping the pages of a large map takes a while, and
  // other files may be opened meanwhile.
  if (map) map->release_resident_pages();
}

void MmapDirectory::release_resident_files(std::span<const std::filesystem::path> paths) const {
  std::vector<std::shared_ptr<const MmapArc>> maps;
  maps.reserve(paths.size());
  {
    std::lock_guard lock(inner_->cache_mutex);
    for (const std::filesystem::path& path : paths) {
      auto it = inner_->cache.find((inner_->root_path / path).native());
      if (it == inner_->cache.end()) continue;
      if (std::shared_ptr<const MmapArc> map = it->second.lock()) maps.push_back(std::move(map));
    }
  }
  // Outside the lock, as one file's drop; the maps are held until done.
  std::vector<iovec> ranges;
  ranges.reserve(maps.size());
  for (const std::shared_ptr<const MmapArc>& map : maps) ranges.push_back(map->whole());
  release_resident_ranges(ranges);
}

void MmapDirectory::release_resident_range(const std::filesystem::path& path,
                                           std::span<const uint8_t> bytes) const {
  std::shared_ptr<const MmapArc> map;
  {
    std::lock_guard lock(inner_->cache_mutex);
    auto it = inner_->cache.find((inner_->root_path / path).native());
    if (it == inner_->cache.end()) return;
    map = it->second.lock();
  }
  if (map) map->release_resident_range(bytes);
}

std::expected<void, DeleteError> MmapDirectory::delete_file(
    const std::filesystem::path& path) const {
  const std::filesystem::path full = inner_->root_path / path;
  if (::unlink(full.c_str()) == 0) {
    inner_->syncer->forget(full.native());
    return {};
  }
  if (errno == ENOENT) return std::unexpected(DeleteError::file_does_not_exist(path));
  return std::unexpected(DeleteError::io_error(IoError::from_errno(errno), path));
}

std::expected<bool, OpenReadError> MmapDirectory::exists(const std::filesystem::path& path) const {
  const std::filesystem::path full = inner_->root_path / path;
  struct stat info;
  if (::stat(full.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(OpenReadError::io_error(IoError::from_errno(errno), path));
}

std::expected<FileWriter, OpenWriteError> MmapDirectory::open_write(
    const std::filesystem::path& path) const {
  const std::filesystem::path full = inner_->root_path / path;
  const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return std::unexpected(OpenWriteError::file_already_exists(path));
    return std::unexpected(OpenWriteError::io_error(IoError::from_errno(errno), path));
  }
  return FileWriter(std::make_unique<SafeFileWriter>(fd, full.native(), inner_->syncer));
}

std::expected<std::vector<uint8_t>, OpenReadError> MmapDirectory::atomic_read(
    const std::filesystem::path& path) const {
  const std::filesystem::path full = inner_->root_path / path;
  FdCloser fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::unexpected(OpenReadError::file_does_not_exist(path));
    return std::unexpected(OpenReadError::io_error(IoError::from_errno(errno), path));
  }
  std::vector<uint8_t> content;
  uint8_t chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(OpenReadError::io_error(IoError::from_errno(errno), path));
    if (n == 0) return content;
    content.insert(content.end(), chunk, chunk + n);
  }
}

IoResult<void> MmapDirectory::atomic_write(const std::filesystem::path& path,
                                           std::span<const uint8_t> content) const {
  // meta.json names the files a commit keeps: each must be synced before
  // it is named. Waiting here rather than in sync_directory keeps the
  // garbage collection's folder syncs, after every merge, from waiting on
  // the files of segments no commit has named yet.
  if (path == kMetaFilepath) {
    if (auto files = inner_->syncer->wait_synced(); !files) return files;
  }
  const std::filesystem::path full = inner_->root_path / path;
  auto temp = create_temp_file(full.parent_path());
  if (!temp) return std::unexpected(temp.error());
  auto [raw_fd, temp_path] = std::move(*temp);
  FdCloser fd(raw_fd);
  auto fail = [&](IoError error) -> IoResult<void> {
    if (fd.get() >= 0) ::close(fd.release());
    ::unlink(temp_path.c_str());
    return std::unexpected(std::move(error));
  };
  if (auto written = write_all_fd(fd.get(), content); !written) return fail(written.error());
  if (auto synced = full_sync(fd.get()); !synced) return fail(synced.error());
  if (::close(fd.release()) != 0) return fail(IoError::from_errno(errno));
  if (::rename(temp_path.c_str(), full.c_str()) != 0) return fail(IoError::from_errno(errno));
  return {};
}

IoResult<void> MmapDirectory::sync_directory() const {
  FdCloser fd(::open(inner_->root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return last_io_error();
  return full_sync(fd.get());
}

std::expected<DirectoryLock, LockError> MmapDirectory::acquire_lock(const Lock& lock) const {
  const std::filesystem::path full = inner_->root_path / lock.filepath;
  FdCloser fd(::open(full.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(LockError::io_error(IoError::from_errno(errno)));
  // flock() locks belong to the open file, so two guards in one process
  // exclude each other as two processes do.
  if (lock.is_blocking) {
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return std::unexpected(LockError::io_error(IoError::from_errno(errno)));
    }
  } else if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return std::unexpected(LockError::lock_busy());
  }
  return DirectoryLock(std::make_unique<ReleaseLockFile>(fd.release(), lock.filepath));
}

SkelvanResult<WatchSubscription> MmapDirectory::watch(WatchCallback callback) const {
  return inner_->watcher.watch(std::move(callback));
}

}  // namespace skelvan::directory
