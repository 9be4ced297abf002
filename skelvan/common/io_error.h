// IoError: the engine's I/O error, and IoResult<T> built on it.
//
// Every byte-level failure in Skelvan is one of these: a failed system call
// (with its error number), or a failure the engine made itself (damaged
// bytes, input that ends early) with a kind and a fixed text. Copies are
// cheap (the text is shared), so higher layers may hold and pass them freely.
#ifndef SKELVAN_COMMON_IO_ERROR_H_
#define SKELVAN_COMMON_IO_ERROR_H_

#include <cerrno>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace skelvan {

enum class IoErrorKind : uint8_t {
  kNotFound,
  kPermissionDenied,
  kAlreadyExists,
  kReadOnlyFileSystem,
  kStorageFull,
  kInterrupted,
  kInvalidInput,   // a caller passed an argument the operation cannot take
  kInvalidData,    // bytes read do not have the expected form
  kUnexpectedEof,  // input ended before a complete value
  kWriteZero,      // a writer accepted no bytes of a non-empty write
  kUnsupported,
  kOther,
};

// The kind's name in prose ("invalid data", "unexpected end of file", ...).
std::string_view io_error_kind_name(IoErrorKind kind);

class IoError {
 public:
  // A failure the system reported with `errno_value`; the kind follows the number.
  static IoError from_errno(int errno_value);
  // A failure the engine made itself.
  static IoError make(IoErrorKind kind, std::string text);

  // Shorthands for the kinds that decoders report.
  static IoError invalid_data(std::string text) {
    return make(IoErrorKind::kInvalidData, std::move(text));
  }
  static IoError unexpected_eof(std::string text) {
    return make(IoErrorKind::kUnexpectedEof, std::move(text));
  }
  static IoError other(std::string text) { return make(IoErrorKind::kOther, std::move(text)); }

  IoErrorKind kind() const { return kind_; }
  // The system error number, or 0 for a failure made by the engine.
  int os_code() const { return os_code_; }
  // The display text: the system's description and " (os error N)", or the
  // text the error was made with.
  std::string text() const;
  // "IoError(kind name: text)", for debug forms of the types that hold one.
  std::string debug_string() const;

 private:
  IoError(IoErrorKind kind, int os_code, std::shared_ptr<const std::string> text)
      : kind_(kind), os_code_(os_code), text_(std::move(text)) {}

  IoErrorKind kind_;
  int os_code_;                              // 0 when made by the engine
  std::shared_ptr<const std::string> text_;  // engine-made text; null for system errors
};

// A result that yields `T` or the error.
template <class T>
using IoResult = std::expected<T, IoError>;

// The failure for the current `errno`.
inline std::unexpected<IoError> last_io_error() {
  return std::unexpected(IoError::from_errno(errno));
}

}  // namespace skelvan

#endif  // SKELVAN_COMMON_IO_ERROR_H_
