// AppError: the one error type of the back end, and the Result alias built on it.
#ifndef VELMO_ERROR_APP_ERROR_H_
#define VELMO_ERROR_APP_ERROR_H_

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "error/io_error.h"

namespace velmo {

class AppError {
 public:
  // The variants, in their fixed order; `code()` is indexed by it.
  enum class Kind {
    kIo,
    kIoAt,
    kDatabase,
    kSerialization,
    kTrash,
    kVaultNotFound,
    kNoteNotFound,
    kInvalidPath,
    kSystemFolderProtected,
    kNameCollision,
    kConflict,
    kNoteGone,
    kGeneric,
    kMessage,
  };

  static AppError io(IoError error);
  static AppError io_at(std::string path, IoError error);
  static AppError database(std::string text);
  static AppError serialization(std::string text);
  static AppError trash(std::string text);
  static AppError vault_not_found(std::string path);
  static AppError note_not_found(std::string path);
  static AppError invalid_path(std::string text);
  static AppError system_folder_protected(std::string path);
  static AppError name_collision(std::string file_name, std::string folder);
  static AppError conflict(std::string path, std::string disk_content, std::string disk_hash);
  static AppError note_gone(std::string path);
  static AppError generic(std::string text);
  static AppError message_only(std::string sentence);

  Kind kind() const { return kind_; }
  // The upper-snake-case code, e.g. "IO_ERROR"; both io variants share it.
  std::string_view code() const;
  // The message shown to the user, built from the carried values.
  std::string message() const;
  // The carried io error of kIo and kIoAt.
  const std::optional<IoError>& io_error() const { return io_; }
  // First carried text: the path, the description or the file name.
  const std::string& first() const { return first_; }
  // Second carried text: the folder of kNameCollision, the disk content of kConflict.
  const std::string& second() const { return second_; }
  // Third carried text: the disk hash of kConflict.
  const std::string& third() const { return third_; }

  // The wire form: {"code","message"} plus "diskContent"/"diskHash" for kConflict.
  nlohmann::ordered_json to_json() const;
  // The command machinery's error value: the wire form, or a JSON string with
  // the writer's message should building the object fail.
  std::string to_command_error() const;

 private:
  explicit AppError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<IoError> io_;  // kIo, kIoAt
  std::string first_;          // see first()
  std::string second_;         // see second()
  std::string third_;          // see third()
};

template <class T>
using Result = std::expected<T, AppError>;

// Keeps a success, and turns a failure into AppError::io_at(path, error):
// the message then names the file as the user knows it.
Result<void> at_path(const IoResult<void>& result, std::string_view path);

// Converts a plain io failure into AppError::io, unchanged.
template <class T>
Result<T> with_io(IoResult<T> result) {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(AppError::io(std::move(result.error())));
}

// The text that names an io failure tied to a path ("Not found", ...).
std::string io_kind_text(const IoError& error);

}  // namespace velmo

#endif  // VELMO_ERROR_APP_ERROR_H_
