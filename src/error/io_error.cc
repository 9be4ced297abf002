/*
 * Turns errno values and program-made failures into one error type. The number 0 marks a
 * program-made failure, and text() relies on it to choose between the stored text and the system's
 * description.
 */
#include "error/io_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

namespace velmo {
namespace {

// EPERM and EACCES both become kPermissionDenied; an unlisted number such as EISDIR becomes
// kOther, but from_errno() keeps the number for text().
IoKind kind_of_errno(int e) {
  switch (e) {
    case ENOENT: return IoKind::kNotFound;
    case EPERM:
    case EACCES: return IoKind::kPermissionDenied;
    case EEXIST: return IoKind::kAlreadyExists;
    case EROFS: return IoKind::kReadOnlyFileSystem;
    case ENOSPC: return IoKind::kStorageFull;
    default: return IoKind::kOther;
  }
}

}  // namespace

IoError IoError::from_errno(int errno_value) {
  return IoError(kind_of_errno(errno_value), errno_value, {});
}

IoError IoError::custom(IoKind kind, std::string text) { return IoError(kind, 0, std::move(text)); }

std::string IoError::text() const {
  if (os_code_ == 0) return text_;
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* description = strerror_r(os_code_, buf, sizeof buf);
  return fmt::format("{} (os error {})", description, os_code_);
}

}  // namespace velmo
