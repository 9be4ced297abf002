/*
 * Builds back-end errors through factories that set a kind and move the values into shared slots,
 * then renders them as a fixed code, a user message or JSON. What a slot holds depends on the
 * kind, so message() and to_json() must read the slots the way the factories filled them.
 * to_command_error() wraps to_json(), which in turn calls code() and message().
 */
#include "error/app_error.h"

#include <array>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

// Entries follow the order of AppError::Kind, since code() uses the kind as an unchecked index:
// kConflict is 10 and picks "CONFLICT". A kind added or moved there needs the same change here, or
// codes shift.
constexpr std::array<std::string_view, 14> kCodes = {
    "IO_ERROR",        "IO_ERROR",       "DATABASE_ERROR",    "SERIALIZATION_ERROR",
    "TRASH_ERROR",     "VAULT_NOT_FOUND", "NOTE_NOT_FOUND",   "INVALID_PATH",
    "SYSTEM_FOLDER_PROTECTED", "NAME_COLLISION", "CONFLICT", "NOTE_GONE",
    "GENERIC_ERROR",   "MESSAGE",
};

}  // namespace

// Known kinds replace the error's own text with a fixed phrase, so a custom kAlreadyExists error
// with the text "taken" reads "Already exists". kOther falls through to error.text().
std::string io_kind_text(const IoError& error) {
  switch (error.kind()) {
    case IoKind::kNotFound: return "Not found";
    case IoKind::kPermissionDenied: return "Permission denied";
    case IoKind::kAlreadyExists: return "Already exists";
    case IoKind::kReadOnlyFileSystem: return "The disk is read-only";
    case IoKind::kStorageFull: return "The disk is full";
    case IoKind::kOther: break;
  }
  return error.text();
}

AppError AppError::io(IoError error) {
  AppError e(Kind::kIo);
  e.io_ = std::move(error);
  return e;
}

AppError AppError::io_at(std::string path, IoError error) {
  AppError e(Kind::kIoAt);
  e.first_ = std::move(path);
  e.io_ = std::move(error);
  return e;
}

#define VELMO_ONE_TEXT_VARIANT(fn, kind)  \
  AppError AppError::fn(std::string text) { \
    AppError e(Kind::kind);                 \
    e.first_ = std::move(text);             \
    return e;                               \
  }
VELMO_ONE_TEXT_VARIANT(database, kDatabase)
VELMO_ONE_TEXT_VARIANT(serialization, kSerialization)
VELMO_ONE_TEXT_VARIANT(trash, kTrash)
VELMO_ONE_TEXT_VARIANT(vault_not_found, kVaultNotFound)
VELMO_ONE_TEXT_VARIANT(note_not_found, kNoteNotFound)
VELMO_ONE_TEXT_VARIANT(invalid_path, kInvalidPath)
VELMO_ONE_TEXT_VARIANT(system_folder_protected, kSystemFolderProtected)
VELMO_ONE_TEXT_VARIANT(note_gone, kNoteGone)
VELMO_ONE_TEXT_VARIANT(generic, kGeneric)
VELMO_ONE_TEXT_VARIANT(message_only, kMessage)
#undef VELMO_ONE_TEXT_VARIANT

AppError AppError::name_collision(std::string file_name, std::string folder) {
  AppError e(Kind::kNameCollision);
  e.first_ = std::move(file_name);
  e.second_ = std::move(folder);
  return e;
}

AppError AppError::conflict(std::string path, std::string disk_content, std::string disk_hash) {
  AppError e(Kind::kConflict);
  e.first_ = std::move(path);
  e.second_ = std::move(disk_content);
  e.third_ = std::move(disk_hash);
  return e;
}

std::string_view AppError::code() const { return kCodes[static_cast<size_t>(kind_)]; }

std::string AppError::message() const {
  switch (kind_) {
    // Dereferencing io_ here and in the next case relies on io() and io_at() having set it; the
    // private constructor leaves it empty.
    case Kind::kIo: return "IO error: " + io_->text();
    case Kind::kIoAt: return io_kind_text(*io_) + ": " + first_;
    case Kind::kDatabase: return "Database error: " + first_;
    case Kind::kSerialization: return "Serialization error: " + first_;
    case Kind::kTrash: return "Trash error: " + first_;
    case Kind::kVaultNotFound: return "Vault not found at path: " + first_;
    case Kind::kNoteNotFound: return "Note not found: " + first_;
    case Kind::kInvalidPath: return "Invalid path: " + first_;
    case Kind::kSystemFolderProtected: return "System folder cannot be modified: " + first_;
    case Kind::kNameCollision:
      return fmt::format("A file named '{}' already exists in '{}'", first_, second_);
    case Kind::kConflict: return first_ + " changed on disk";
    case Kind::kNoteGone: return first_ + " was moved or deleted outside Velmo";
    case Kind::kGeneric: return "Generic error: " + first_;
    case Kind::kMessage: return first_;
  }
  return first_;
}

nlohmann::ordered_json AppError::to_json() const {
  nlohmann::ordered_json j;
  j["code"] = code();
  j["message"] = message();
  // The test is on the kind and not on the texts, so a conflict whose disk content is empty still
  // sends both members.
  if (kind_ == Kind::kConflict) {
    j["diskContent"] = second_;
    j["diskHash"] = third_;
  }
  return j;
}

// Readers must accept two shapes, as the fallback is a bare JSON string without a code. Its
// replace handler swaps bad bytes for U+FFFD, so the second dump cannot fail over encoding again.
std::string AppError::to_command_error() const {
  try {
    return to_json().dump();
  } catch (const nlohmann::json::exception& e) {
    // Invalid UTF-8 in a carried text makes dump() throw; the caller still
    // gets a JSON value, the writer's message as a string.
    return nlohmann::json(std::string(e.what())).dump(-1, ' ', false,
                                                      nlohmann::json::error_handler_t::replace);
  }
}

Result<void> at_path(const IoResult<void>& result, std::string_view path) {
  if (result) return {};
  return std::unexpected(AppError::io_at(std::string(path), result.error()));
}

}  // namespace velmo
