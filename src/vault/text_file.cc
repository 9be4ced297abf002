#include "vault/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "vault/path_parts.h"

namespace velmo::vault {

IoError not_utf8_error() { return IoError::custom(IoKind::kOther, "File is not valid UTF-8"); }

IoResult<std::string> read_bytes_fd(int fd, size_t size_hint, std::string buffer) {
  std::string text = std::move(buffer);
  text.clear();
  // One byte more than the hint, so a file of exactly that size ends in one
  // read plus the read that sees its end; all of a larger buffer given.
  size_t wanted = size_hint + 1 < 4096 ? 4096 : size_hint + 1;
  wanted = std::max(wanted, text.capacity());
  size_t used = 0;
  for (;;) {
    // The buffer grows without being zero-filled first: only the bytes read
    // are kept (a note is read once per scan, and filling it cost as much as
    // a copy of it).
    ssize_t got = 0;
    int error = 0;
    text.resize_and_overwrite(wanted, [&](char* bytes, size_t size) {
      do {
        got = ::read(fd, bytes + used, size - used);
      } while (got < 0 && errno == EINTR);
      if (got < 0) error = errno;
      return used + (got > 0 ? static_cast<size_t>(got) : 0);
    });
    if (got < 0) return std::unexpected(IoError::from_errno(error));
    if (got == 0) break;
    used += static_cast<size_t>(got);
    // A first read that gives the size the file was said to have, though it
    // asked for a byte more, reached the end: the read that would only see
    // the end cost a call per note of a scan. (A file that grew meanwhile
    // is read as it was when its size was taken.)
    if (size_hint > 0 && used == size_hint && used == static_cast<size_t>(got)) break;
    if (used == wanted) wanted *= 2;
  }
  return text;
}

IoResult<std::string> read_text_fd(int fd, size_t size_hint, std::string buffer) {
  auto text = read_bytes_fd(fd, size_hint, std::move(buffer));
  if (text && !is_valid_utf8(*text)) return std::unexpected(not_utf8_error());
  return text;
}

IoResult<std::string> read_file_bytes(const std::filesystem::path& path) {
  // O_NONBLOCK: a pipe placed where a file was expected must not hang the
  // caller; it has no effect on regular files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return last_io_error();
  auto bytes = read_bytes_fd(fd);
  ::close(fd);
  return bytes;
}

IoResult<std::string> read_text_file(const std::filesystem::path& path) {
  auto text = read_file_bytes(path);
  if (text && !is_valid_utf8(*text)) return std::unexpected(not_utf8_error());
  return text;
}

}  // namespace velmo::vault
