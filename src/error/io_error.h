// IoError: a failed operation on the file system, as the vault layer reports it.
#ifndef VELMO_ERROR_IO_ERROR_H_
#define VELMO_ERROR_IO_ERROR_H_

#include <expected>
#include <string>

namespace velmo {

// The kinds that the vault layer tells apart; every other failure is kOther.
enum class IoKind {
  kNotFound,
  kPermissionDenied,
  kAlreadyExists,
  kReadOnlyFileSystem,
  kStorageFull,
  kOther,
};

class IoError {
 public:
  // A failure the system reported with `errno_value`.
  static IoError from_errno(int errno_value);
  // A failure the program made itself: its text is `text`, its kind `kind`.
  static IoError custom(IoKind kind, std::string text);

  IoKind kind() const { return kind_; }
  // The system error number, or 0 for a failure made by the program.
  int os_code() const { return os_code_; }
  // The system's description followed by " (os error N)", or the custom text.
  std::string text() const;

 private:
  IoError(IoKind kind, int os_code, std::string text)
      : kind_(kind), os_code_(os_code), text_(std::move(text)) {}

  IoKind kind_;
  int os_code_;       // 0 when made by the program
  std::string text_;  // custom text; empty for system errors
};

// An I/O result that yields `T` or the error.
template <class T>
using IoResult = std::expected<T, IoError>;

// Returns the failure for the current `errno`.
inline std::unexpected<IoError> last_io_error() { return std::unexpected(IoError::from_errno(errno)); }

}  // namespace velmo

#endif  // VELMO_ERROR_IO_ERROR_H_
