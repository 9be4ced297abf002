#include "vault/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "vault/path_parts.h"

namespace velmo::vault {

IoError not_utf8_error() { return IoError::custom(IoKind::kOther, "File is not valid UTF-8"); }

IoResult<std::string> read_bytes_fd(int fd, size_t size_hint) {
  std::string text;
  // One byte more than the hint, so a file of exactly that size ends in one
  // read plus the read that sees its end.
  size_t capacity = size_hint + 1 < 4096 ? 4096 : size_hint + 1;
  size_t used = 0;
  while (true) {
    if (used == text.size()) text.resize(used == 0 ? capacity : text.size() * 2);
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_io_error();
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  text.resize(used);
  return text;
}

IoResult<std::string> read_text_fd(int fd, size_t size_hint) {
  auto text = read_bytes_fd(fd, size_hint);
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
