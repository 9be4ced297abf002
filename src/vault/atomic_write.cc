#include "vault/atomic_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

#include "vault/file_meta.h"
#include "vault/path_parts.h"

namespace velmo::vault {
namespace {

std::atomic<uint64_t> temp_counter{0};

// The longest file name, in bytes, that the file systems in use take.
constexpr size_t kMaxNameBytes = 255;

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the failure of close itself.
  int close() {
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;  // owned descriptor, or -1
};

void remove_quietly(const std::filesystem::path& p) { ::unlink(p.c_str()); }

IoResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_io_error();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The target's permission bits when it exists; new files get the default.
std::optional<unsigned> existing_mode(const std::filesystem::path& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 07777;
}

}  // namespace

std::filesystem::path temp_sibling(const std::filesystem::path& target) {
  const std::string& native = target.native();
  std::string_view name = "note";
  if (auto last = file_name(native); last && is_valid_utf8(*last)) name = *last;
  const uint64_t n = temp_counter.fetch_add(1, std::memory_order_relaxed);
  const std::string tail =
      "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".velmo-tmp";
  // Every name the vault accepts must be writable: a target near the
  // longest name the file system takes lends only the start of its name.
  const size_t room = kMaxNameBytes - 1 - tail.size();
  if (name.size() > room) name = utf8_prefix(name, room);
  std::string temp;
  temp.reserve(1 + name.size() + tail.size());
  temp.append(".").append(name).append(tail);
  return target.parent_path() / temp;
}

IoResult<void> write_synced(const std::filesystem::path& path, std::string_view bytes,
                            unsigned mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return last_io_error();
  if (auto r = write_all(fd.get(), bytes); !r) return r;
  if (::fsync(fd.get()) != 0) return last_io_error();
  if (fd.close() != 0) return last_io_error();
  return {};
}

IoResult<void> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
  const auto temp = temp_sibling(target);
  // Creating the temporary with the target's own bits means a private note is
  // never readable by others, not even for the moment before carry_over.
  const auto mode = existing_mode(target);
  if (auto r = write_synced(temp, bytes, mode.value_or(0666)); !r) {
    remove_quietly(temp);
    return r;
  }
  file_meta::carry_over(target, temp);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    auto err = last_io_error();
    remove_quietly(temp);
    return err;
  }
  return {};
}

IoResult<void> write_new(const std::filesystem::path& target, std::string_view bytes) {
  const auto temp = temp_sibling(target);
  if (auto r = write_synced(temp, bytes); !r) {
    remove_quietly(temp);
    return r;
  }
  IoResult<void> result;
  if (::link(temp.c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) {
      result = last_io_error();
    } else if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) !=
               0) {
      // No hard links here: an atomic no-replace rename is the other way to
      // put the file in place without a window where a new file is clobbered.
      result = last_io_error();
    }
  }
  remove_quietly(temp);
  return result;
}

IoResult<void> rename_no_replace(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_io_error();
  // A file system without the no-replace flag: a hard link is created only
  // where nothing is, then the old name goes. Both names briefly exist, so a
  // crash between them leaves a second name, never a lost file.
  if (::link(from.c_str(), to.c_str()) != 0) return last_io_error();
  if (::unlink(from.c_str()) != 0) {
    auto err = last_io_error();
    ::unlink(to.c_str());
    return err;
  }
  return {};
}

IoResult<void> make_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  if (errno != EEXIST) return last_io_error();
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected(IoError::from_errno(EEXIST));
}

void remove_stale_temp_files(const std::filesystem::path& folder, std::chrono::seconds max_age) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dfd = ::dirfd(dir);
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      remove_stale_temp_files(folder / std::string(name), max_age);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const std::string lossy = utf8_lossy(name);
    if (!(lossy.starts_with('.') && lossy.ends_with(".velmo-tmp") && lossy.size() > 9)) continue;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto modified =
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    const auto current = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    if (modified > current) continue;
    if (current - modified >= max_age) ::unlinkat(dfd, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace velmo::vault
