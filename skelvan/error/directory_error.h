// The errors of the directory layer: opening a folder, reading, writing and
// deleting files, and taking lock files. They sit this low because the
// engine's error type carries them.
//
// Debug forms: a variant with one payload is its name and the payload in
// parentheses, FileDoesNotExist("meta.json"); one with named fields lists
// them in braces, IoError { io_error: IoError(...), filepath: "a.idx" };
// paths are written quoted.
#ifndef SKELVAN_ERROR_DIRECTORY_ERROR_H_
#define SKELVAN_ERROR_DIRECTORY_ERROR_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "skelvan/common/io_error.h"
#include "skelvan/error/incompatibility.h"

namespace skelvan {

// Opening an index folder failed.
class OpenDirectoryError {
 public:
  enum class Kind : uint8_t { kDoesNotExist, kNotADirectory, kFailedToCreateTempDir, kIoError };

  static OpenDirectoryError does_not_exist(std::filesystem::path path);
  static OpenDirectoryError not_a_directory(std::filesystem::path path);
  static OpenDirectoryError failed_to_create_temp_dir(IoError error);
  static OpenDirectoryError io_error(IoError error, std::filesystem::path directory_path);

  Kind kind() const { return kind_; }
  // The folder concerned; empty for kFailedToCreateTempDir.
  const std::filesystem::path& path() const { return path_; }
  // REQUIRES: kind() is kFailedToCreateTempDir or kIoError.
  const IoError& io() const;

  // "Directory does not exist: '{}'.", "Path exists but is not a directory:
  // '{}'." (plain path), "IoError '{io debug}' while create directory in:
  // '{quoted path}'.", "Failed to create a temporary directory: '{io debug}'.".
  std::string to_string() const;
  std::string debug_string() const;

 private:
  explicit OpenDirectoryError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::filesystem::path path_;
  std::optional<IoError> io_;  // kFailedToCreateTempDir, kIoError
};

// Opening a file for reading failed.
class OpenReadError {
 public:
  enum class Kind : uint8_t { kFileDoesNotExist, kIoError, kIncompatibleIndex };

  static OpenReadError file_does_not_exist(std::filesystem::path path);
  static OpenReadError io_error(IoError error, std::filesystem::path filepath);
  static OpenReadError incompatible_index(Incompatibility incompatibility);

  Kind kind() const { return kind_; }
  // The file concerned; empty for kIncompatibleIndex.
  const std::filesystem::path& filepath() const { return path_; }
  // REQUIRES: kind() is kIoError.
  const IoError& io() const;
  // REQUIRES: kind() is kIncompatibleIndex.
  const Incompatibility& incompatibility() const;

  std::string debug_string() const;

 private:
  explicit OpenReadError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::filesystem::path path_;
  std::optional<IoError> io_;                         // kIoError
  std::optional<Incompatibility> incompatibility_;    // kIncompatibleIndex
};

// Creating a file for writing failed.
class OpenWriteError {
 public:
  enum class Kind : uint8_t { kFileAlreadyExists, kIoError };

  static OpenWriteError file_already_exists(std::filesystem::path path);
  static OpenWriteError io_error(IoError error, std::filesystem::path filepath);

  Kind kind() const { return kind_; }
  const std::filesystem::path& filepath() const { return path_; }
  // REQUIRES: kind() is kIoError.
  const IoError& io() const;

  std::string debug_string() const;

 private:
  explicit OpenWriteError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::filesystem::path path_;
  std::optional<IoError> io_;  // kIoError
};

// Deleting a file failed.
class DeleteError {
 public:
  enum class Kind : uint8_t { kFileDoesNotExist, kIoError };

  static DeleteError file_does_not_exist(std::filesystem::path path);
  static DeleteError io_error(IoError error, std::filesystem::path filepath);

  Kind kind() const { return kind_; }
  const std::filesystem::path& filepath() const { return path_; }
  // REQUIRES: kind() is kIoError.
  const IoError& io() const;

  std::string debug_string() const;

 private:
  explicit DeleteError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::filesystem::path path_;
  std::optional<IoError> io_;  // kIoError
};

// Taking a lock file failed: held by another holder (kLockBusy), or any
// other failure.
class LockError {
 public:
  enum class Kind : uint8_t { kLockBusy, kIoError };

  static LockError lock_busy();
  static LockError io_error(IoError error);

  Kind kind() const { return kind_; }
  // REQUIRES: kind() is kIoError.
  const IoError& io() const;

  // "LockBusy" or "IoError(...)".
  std::string debug_string() const;

 private:
  explicit LockError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<IoError> io_;  // kIoError
};

// The quoted debug form of a path.
std::string debug_path(const std::filesystem::path& path);

}  // namespace skelvan

#endif  // SKELVAN_ERROR_DIRECTORY_ERROR_H_
