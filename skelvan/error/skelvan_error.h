// SkelvanError: the one error type of the search engine, and the result
// alias built on it.
#ifndef SKELVAN_ERROR_SKELVAN_ERROR_H_
#define SKELVAN_ERROR_SKELVAN_ERROR_H_

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "skelvan/common/io_error.h"
#include "skelvan/error/deserialize_error.h"
#include "skelvan/error/directory_error.h"
#include "skelvan/error/incompatibility.h"

namespace skelvan::common {
class ThreadPoolBuildError;
}  // namespace skelvan::common

namespace skelvan {

// A file found damaged: where (when known) and what is wrong.
class DataCorruption {
 public:
  DataCorruption(std::filesystem::path filepath, std::string comment)
      : filepath_(std::move(filepath)), comment_(std::move(comment)) {}
  // Damage not tied to one file.
  static DataCorruption comment_only(std::string comment);

  const std::optional<std::filesystem::path>& filepath() const { return filepath_; }
  const std::string& comment() const { return comment_; }

  // "Data corruption", then " (in file `"{path}"`)" when a path is known,
  // then ": {comment}.".
  std::string debug_string() const;

 private:
  DataCorruption() = default;

  std::optional<std::filesystem::path> filepath_;
  std::string comment_;
};

class SkelvanError {
 public:
  // The variants, in their fixed order.
  enum class Kind : uint8_t {
    kOpenDirectoryError,
    kOpenReadError,
    kOpenWriteError,
    kIndexAlreadyExists,
    kLockFailure,
    kIoError,
    kDataCorruption,
    kPoisoned,
    kFieldNotFound,
    kInvalidArgument,
    kErrorInThread,
    kIndexBuilderMissingArgument,
    kSchemaError,
    kSystemError,
    kIncompatibleIndex,
    kInternalError,
    kDeserializeError,
  };

  static SkelvanError open_directory_error(OpenDirectoryError error);
  static SkelvanError open_read_error(OpenReadError error);
  static SkelvanError open_write_error(OpenWriteError error);
  static SkelvanError index_already_exists();
  static SkelvanError lock_failure(LockError error, std::optional<std::string> message);
  static SkelvanError io_error(IoError error);
  static SkelvanError data_corruption(DataCorruption corruption);
  static SkelvanError poisoned();
  static SkelvanError field_not_found(std::string field_name);
  static SkelvanError invalid_argument(std::string text);
  static SkelvanError error_in_thread(std::string text);
  // `argument` names the missing argument; it is a constant of the caller.
  static SkelvanError index_builder_missing_argument(std::string_view argument);
  static SkelvanError schema_error(std::string text);
  static SkelvanError system_error(std::string text);
  // A pool whose threads could not be started: SystemError with the
  // pool's error text.
  static SkelvanError system_error(const common::ThreadPoolBuildError& error);
  static SkelvanError incompatible_index(Incompatibility incompatibility);
  static SkelvanError internal_error(std::string text);
  static SkelvanError deserialize_error(DeserializeError error);

  Kind kind() const { return kind_; }

  // The carried values; each REQUIRES the matching kind.
  const OpenDirectoryError& open_directory() const;
  const OpenReadError& open_read() const;
  const OpenWriteError& open_write() const;
  const LockError& lock() const;
  const std::optional<std::string>& lock_message() const;  // kLockFailure
  const IoError& io() const;
  const DataCorruption& corruption() const;
  const Incompatibility& incompatibility() const;
  const DeserializeError& deserialize() const;
  // The text of kFieldNotFound (the name), kInvalidArgument, kErrorInThread,
  // kIndexBuilderMissingArgument, kSchemaError, kSystemError, kInternalError.
  const std::string& text() const;

  // The display text, e.g. "The field does not exist: 'title'".
  std::string to_string() const;
  // The variant's name, followed by what it carries in parentheses.
  std::string debug_string() const;

 private:
  struct LockFailure {
    LockError error;
    std::optional<std::string> message;
  };

  explicit SkelvanError(Kind kind) : kind_(kind) {}

  template <class T>
  const T& payload() const;

  Kind kind_;
  std::variant<std::monostate, std::string, OpenDirectoryError, OpenReadError, OpenWriteError,
               LockFailure, IoError, DataCorruption, Incompatibility, DeserializeError>
      payload_;  // what the variant carries
};

template <class T>
using SkelvanResult = std::expected<T, SkelvanError>;

}  // namespace skelvan

#endif  // SKELVAN_ERROR_SKELVAN_ERROR_H_
