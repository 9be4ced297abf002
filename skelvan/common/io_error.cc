/*
 * Builds I/O errors from two sources and renders them as text. A system error keeps its number and
 * a null text, and its description is looked up when asked for; an engine-made error keeps number
 * 0 and a shared string. text() tells the two apart by that null pointer.
 */
#include "skelvan/common/io_error.h"

#include <fmt/core.h>

#include <cstring>

namespace skelvan {
namespace {

IoErrorKind kind_of_errno(int e) {
  switch (e) {
    case ENOENT:
      return IoErrorKind::kNotFound;
    case EPERM:
    case EACCES:
      return IoErrorKind::kPermissionDenied;
    case EEXIST:
      return IoErrorKind::kAlreadyExists;
    case EROFS:
      return IoErrorKind::kReadOnlyFileSystem;
    case ENOSPC:
      return IoErrorKind::kStorageFull;
    case EINTR:
      return IoErrorKind::kInterrupted;
    case EINVAL:
      return IoErrorKind::kInvalidInput;
    case ENOTSUP:
      return IoErrorKind::kUnsupported;
    default:
      // Numbers without a kind of their own, such as EIO, still keep their value in os_code().
      return IoErrorKind::kOther;
  }
}

}  // namespace

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::kNotFound:
      return "not found";
    case IoErrorKind::kPermissionDenied:
      return "permission denied";
    case IoErrorKind::kAlreadyExists:
      return "already exists";
    case IoErrorKind::kReadOnlyFileSystem:
      return "read-only file system";
    case IoErrorKind::kStorageFull:
      return "storage full";
    case IoErrorKind::kInterrupted:
      return "interrupted";
    case IoErrorKind::kInvalidInput:
      return "invalid input";
    case IoErrorKind::kInvalidData:
      return "invalid data";
    case IoErrorKind::kUnexpectedEof:
      return "unexpected end of file";
    case IoErrorKind::kWriteZero:
      return "write zero";
    case IoErrorKind::kUnsupported:
      return "unsupported";
    case IoErrorKind::kOther:
      return "other";
  }
  // Reached only by a value that is no enumerator. With no default label in the switch, compilers
  // can warn when a new kind is left out.
  return "other";
}

IoError IoError::from_errno(int errno_value) {
  return IoError(kind_of_errno(errno_value), errno_value, nullptr);
}

IoError IoError::make(IoErrorKind kind, std::string text) {
  // The pointer is non-null even for an empty string, so text() never takes such an error for a
  // system one.
  return IoError(kind, 0, std::make_shared<const std::string>(std::move(text)));
}

std::string IoError::text() const {
  if (text_ != nullptr) return *text_;
  // A buffer of its own for each call keeps concurrent calls from overwriting each other's
  // description.
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* description = strerror_r(os_code_, buf, sizeof buf);
  return fmt::format("{} (os error {})", description, os_code_);
}

std::string IoError::debug_string() const {
  return fmt::format("IoError({}: {})", io_error_kind_name(kind_), text());
}

}  // namespace skelvan
