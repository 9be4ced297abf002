/*
 * Carries a file's permission bits, extended attributes and creation date over to another file
 * through direct system calls. No function here returns an error: a problem either becomes a
 * "save" diagnostic or is passed over. A creation date is read from the recorded attribute first
 * and from the file system's birth time second, so the first carry_over turns a birth time into an
 * attribute, which later replacements then find and pass on.
 */
#include "vault/file_meta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "error/diagnostics.h"
#include "error/io_error.h"

namespace velmo::vault::file_meta {
namespace {

// POSIX allows the two codes to differ, although on Linux they are the same number.
bool unsupported(int e) { return e == ENOTSUP || e == EOPNOTSUPP; }

// A C string ends at the first NUL, so a path holding one would make the system calls act on a
// different, shorter path.
bool has_nul(const std::filesystem::path& p) {
  return p.native().find('\0') != std::string::npos;
}

std::string os_text(int e) { return IoError::from_errno(e).text(); }

}  // namespace

void copy_xattrs(const std::filesystem::path& source, const std::filesystem::path& destination,
                 std::span<const std::string_view> names) {
  for (std::string_view name_view : names) {
    const std::string name(name_view);
    if (has_nul(source)) continue;
    if (has_nul(destination)) {
      diag("save", "couldn't keep " + name + " of " + source.string() + ": path has a NUL");
      continue;
    }
    // A size of 0 asks only for the value's length. The value may change before the second call: a
    // shorter one is trimmed by the resize, a longer one fails and is skipped.
    ssize_t size = ::getxattr(source.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) continue;
    std::vector<char> value(static_cast<size_t>(size));
    ssize_t got = ::getxattr(source.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0) continue;
    value.resize(static_cast<size_t>(got));
    if (::setxattr(destination.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
      if (unsupported(errno)) continue;
      diag("save", "couldn't keep " + name + " of " + source.string() + ": " + os_text(errno));
    }
  }
}

namespace {

// The recorded creation date in `value`, when it is a non-negative decimal.
std::optional<std::time_t> parse_created(const char* value, ssize_t n) {
  // Takes the attribute call's result as it is: negative for a missing attribute, 0 for an empty
  // one. The whole value must be digits, so "12a" gives no date.
  if (n <= 0) return std::nullopt;
  long long secs = 0;
  auto [end, ec] = std::from_chars(value, value + n, secs);
  if (ec != std::errc() || end != value + n || secs < 0) return std::nullopt;
  return static_cast<std::time_t>(secs);
}

// The creation date recorded on the open file `fd`, when it holds one. The
// attribute's name comes from a literal, so its view ends in a NUL: no copy
// per call, which a scan makes once per note.
std::optional<std::time_t> recorded_created(int fd) {
  // Room for any 64-bit number. A longer value makes the call fail, which counts as no recorded
  // date.
  char buf[32];
  const ssize_t n = ::fgetxattr(fd, kCreatedAttribute.data(), buf, sizeof buf);
  return parse_created(buf, n);
}

std::optional<std::time_t> birth_time(int dir_fd, const char* path, int flags) {
  struct statx stx;
  // statx can succeed without supplying a birth time, so the returned mask has to be checked as
  // well.
  if (::statx(dir_fd, path, flags, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME)) {
    return static_cast<std::time_t>(stx.stx_btime.tv_sec);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::time_t> created_time(const std::filesystem::path& path) {
  char buf[32];
  ssize_t n = ::getxattr(path.c_str(), std::string(kCreatedAttribute).c_str(), buf, sizeof buf);
  if (auto recorded = parse_created(buf, n)) return recorded;
  return birth_time(AT_FDCWD, path.c_str(), 0);
}

std::optional<std::time_t> created_time(int fd) {
  if (auto recorded = recorded_created(fd)) return recorded;
  // With this flag and an empty path, statx describes the open file itself.
  return birth_time(fd, "", AT_EMPTY_PATH);
}

std::optional<std::time_t> created_time(int fd, std::optional<std::time_t> birth) {
  if (auto recorded = recorded_created(fd)) return recorded;
  return birth;
}

void set_created(const std::filesystem::path& path, std::time_t created) {
  // parse_created would reject a negative number, so none is written.
  if (created < 0) return;
  const std::string value = std::to_string(static_cast<long long>(created));
  if (::setxattr(path.c_str(), std::string(kCreatedAttribute).c_str(), value.data(), value.size(),
                 0) != 0) {
    if (unsupported(errno)) return;
    diag("save", "couldn't keep the creation date of " + path.string() + ": " + os_text(errno));
  }
}

void carry_over(const std::filesystem::path& source, const std::filesystem::path& destination) {
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return;
  // The mask drops the file type, which st_mode also holds, and keeps the set-ID and sticky bits.
  if (::chmod(destination.c_str(), st.st_mode & 07777) != 0) {
    diag("save",
         "couldn't keep permissions of " + source.string() + ": " + os_text(errno));
  }
  copy_xattrs(source, destination, kCarriedAttributes);
  if (auto created = created_time(source)) set_created(destination, *created);
}

}  // namespace velmo::vault::file_meta
