/*
 * Builds the errors for folders, files and locks, and formats them. Each factory sets the kind and
 * then the payload fields belonging to it, leaving the others empty. The formatters pick a branch
 * by kind and dereference the optional payloads directly, relying on the factories having filled
 * them, while the public accessors check first, since a caller may ask on the wrong kind.
 */
#include "skelvan/error/directory_error.h"

#include <fmt/format.h>

#include "skelvan/common/debug_text.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan {
namespace {

// Shared by the io() accessors. It tests the optional instead of the kind, which comes to the same
// because the factories fill io_ just for the kinds that carry it. The reference points into the
// error object and is valid only as long as that is.
const IoError& carried(const std::optional<IoError>& io) {
  SKELVAN_CHECK(io.has_value(), "this error variant carries no I/O error");
  return *io;
}

// The field name is a parameter because the folder error prints "directory_path" where the file
// errors print "filepath".
std::string io_at_debug(const IoError& io, std::string_view field,
                        const std::filesystem::path& path) {
  return fmt::format("IoError {{ io_error: {}, {}: {} }}", io.debug_string(), field,
                     debug_path(path));
}

}  // namespace

// native() returns the path as stored, without converting separators.
std::string debug_path(const std::filesystem::path& path) { return debug_quoted(path.native()); }

// OpenDirectoryError

OpenDirectoryError OpenDirectoryError::does_not_exist(std::filesystem::path path) {
  OpenDirectoryError e(Kind::kDoesNotExist);
  e.path_ = std::move(path);
  return e;
}

OpenDirectoryError OpenDirectoryError::not_a_directory(std::filesystem::path path) {
  OpenDirectoryError e(Kind::kNotADirectory);
  e.path_ = std::move(path);
  return e;
}

OpenDirectoryError OpenDirectoryError::failed_to_create_temp_dir(IoError error) {
  // This variant has no path, so path_ stays empty.
  OpenDirectoryError e(Kind::kFailedToCreateTempDir);
  e.io_ = std::move(error);
  return e;
}

OpenDirectoryError OpenDirectoryError::io_error(IoError error,
                                                std::filesystem::path directory_path) {
  OpenDirectoryError e(Kind::kIoError);
  e.io_ = std::move(error);
  e.path_ = std::move(directory_path);
  return e;
}

const IoError& OpenDirectoryError::io() const { return carried(io_); }

// The first two messages put the plain path between apostrophes, the last one the quoted debug
// form. For the path /idx that gives '/idx' in the former and '"/idx"' in the latter.
std::string OpenDirectoryError::to_string() const {
  switch (kind_) {
    case Kind::kDoesNotExist:
      return fmt::format("Directory does not exist: '{}'.", path_.native());
    case Kind::kNotADirectory:
      return fmt::format("Path exists but is not a directory: '{}'.", path_.native());
    case Kind::kFailedToCreateTempDir:
      return fmt::format("Failed to create a temporary directory: '{}'.", io_->debug_string());
    case Kind::kIoError:
      return fmt::format("IoError '{}' while create directory in: '{}'.", io_->debug_string(),
                         debug_path(path_));
  }
  return {};
}

std::string OpenDirectoryError::debug_string() const {
  switch (kind_) {
    case Kind::kDoesNotExist: return fmt::format("DoesNotExist({})", debug_path(path_));
    case Kind::kNotADirectory: return fmt::format("NotADirectory({})", debug_path(path_));
    case Kind::kFailedToCreateTempDir:
      return fmt::format("FailedToCreateTempDir({})", io_->debug_string());
    // The one variant here with two payloads, hence the form with named fields.
    case Kind::kIoError: return io_at_debug(*io_, "directory_path", path_);
  }
  return {};
}

// OpenReadError

OpenReadError OpenReadError::file_does_not_exist(std::filesystem::path path) {
  OpenReadError e(Kind::kFileDoesNotExist);
  e.path_ = std::move(path);
  return e;
}

OpenReadError OpenReadError::io_error(IoError error, std::filesystem::path filepath) {
  OpenReadError e(Kind::kIoError);
  e.io_ = std::move(error);
  e.path_ = std::move(filepath);
  return e;
}

// Neither a path nor an I/O error is stored, so filepath() is empty and io() fails its check.
OpenReadError OpenReadError::incompatible_index(Incompatibility incompatibility) {
  OpenReadError e(Kind::kIncompatibleIndex);
  e.incompatibility_ = std::move(incompatibility);
  return e;
}

const IoError& OpenReadError::io() const { return carried(io_); }

const Incompatibility& OpenReadError::incompatibility() const {
  // The same guard as in carried, for the other optional payload.
  SKELVAN_CHECK(incompatibility_.has_value(), "this error variant carries no incompatibility");
  return *incompatibility_;
}

std::string OpenReadError::debug_string() const {
  switch (kind_) {
    case Kind::kFileDoesNotExist: return fmt::format("FileDoesNotExist({})", debug_path(path_));
    case Kind::kIoError: return io_at_debug(*io_, "filepath", path_);
    case Kind::kIncompatibleIndex:
      return fmt::format("IncompatibleIndex({})", incompatibility_->debug_string());
  }
  return {};
}

// OpenWriteError

OpenWriteError OpenWriteError::file_already_exists(std::filesystem::path path) {
  OpenWriteError e(Kind::kFileAlreadyExists);
  e.path_ = std::move(path);
  return e;
}

OpenWriteError OpenWriteError::io_error(IoError error, std::filesystem::path filepath) {
  OpenWriteError e(Kind::kIoError);
  e.io_ = std::move(error);
  e.path_ = std::move(filepath);
  return e;
}

const IoError& OpenWriteError::io() const { return carried(io_); }

std::string OpenWriteError::debug_string() const {
  // With just two kinds, whatever is not kFileAlreadyExists is printed as an I/O error. A new kind
  // needs its own branch before the last line, which dereferences io_.
  if (kind_ == Kind::kFileAlreadyExists) {
    return fmt::format("FileAlreadyExists({})", debug_path(path_));
  }
  return io_at_debug(*io_, "filepath", path_);
}

// DeleteError

DeleteError DeleteError::file_does_not_exist(std::filesystem::path path) {
  DeleteError e(Kind::kFileDoesNotExist);
  e.path_ = std::move(path);
  return e;
}

DeleteError DeleteError::io_error(IoError error, std::filesystem::path filepath) {
  DeleteError e(Kind::kIoError);
  e.io_ = std::move(error);
  e.path_ = std::move(filepath);
  return e;
}

const IoError& DeleteError::io() const { return carried(io_); }

std::string DeleteError::debug_string() const {
  // As in OpenWriteError, the fall-through counts on kIoError being the only other kind.
  if (kind_ == Kind::kFileDoesNotExist) {
    return fmt::format("FileDoesNotExist({})", debug_path(path_));
  }
  return io_at_debug(*io_, "filepath", path_);
}

// LockError

LockError LockError::lock_busy() { return LockError(Kind::kLockBusy); }

LockError LockError::io_error(IoError error) {
  LockError e(Kind::kIoError);
  e.io_ = std::move(error);
  return e;
}

const IoError& LockError::io() const { return carried(io_); }

std::string LockError::debug_string() const {
  if (kind_ == Kind::kLockBusy) return "LockBusy";
  // A lock error records no path, so it prints the single payload in parentheses instead of going
  // through io_at_debug.
  return fmt::format("IoError({})", io_->debug_string());
}

}  // namespace skelvan
