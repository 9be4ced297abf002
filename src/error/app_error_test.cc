/*
 * Pins down the codes, message wording and JSON members that errors show to the outside, so a
 * changed phrase or a shifted code table fails here. Errors are built through the public
 * factories, from both errno values and program-made failures, which also exercises the errno
 * mapping and text of IoError.
 */
#include "error/app_error.h"

#include <cerrno>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

struct WireCase {
  AppError error;
  std::string_view code;
  std::string message;
};

// kConflict is left out of this table because its JSON has four members, which would break the
// size check of 2; the next test covers it.
TEST(AppErrorTest, EveryVariantHasItsCodeMessageAndTwoMembers) {
  const WireCase cases[] = {
      {AppError::io(IoError::custom(IoKind::kOther, "boom")), "IO_ERROR", "IO error: boom"},
      {AppError::io_at("a.md", IoError::from_errno(ENOENT)), "IO_ERROR", "Not found: a.md"},
      {AppError::database("locked"), "DATABASE_ERROR", "Database error: locked"},
      {AppError::serialization("bad"), "SERIALIZATION_ERROR", "Serialization error: bad"},
      {AppError::trash("no trash"), "TRASH_ERROR", "Trash error: no trash"},
      {AppError::vault_not_found("/v"), "VAULT_NOT_FOUND", "Vault not found at path: /v"},
      {AppError::note_not_found("x.md"), "NOTE_NOT_FOUND", "Note not found: x.md"},
      {AppError::invalid_path("path cannot be empty"), "INVALID_PATH",
       "Invalid path: path cannot be empty"},
      {AppError::system_folder_protected("Inbox"), "SYSTEM_FOLDER_PROTECTED",
       "System folder cannot be modified: Inbox"},
      {AppError::name_collision("a.md", "Notes"), "NAME_COLLISION",
       "A file named 'a.md' already exists in 'Notes'"},
      {AppError::note_gone("a.md"), "NOTE_GONE", "a.md was moved or deleted outside Velmo"},
      {AppError::generic("odd"), "GENERIC_ERROR", "Generic error: odd"},
      {AppError::message_only("Please pick a folder."), "MESSAGE", "Please pick a folder."},
  };
  for (const auto& c : cases) {
    // Names the failing row by its expected message, since the checks below share the same lines
    // for every row.
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
    const auto j = c.error.to_json();
    EXPECT_EQ(j.size(), 2u);
    EXPECT_EQ(j["code"], c.code);
    EXPECT_EQ(j["message"], c.message);
  }
}

TEST(AppErrorTest, ConflictCarriesDiskContentAndHashEvenWhenEmpty) {
  const auto e = AppError::conflict("Inbox/a.md", "", "ef46db3751d8e999");
  EXPECT_EQ(e.code(), "CONFLICT");
  EXPECT_EQ(e.message(), "Inbox/a.md changed on disk");
  const auto j = e.to_json();
  // ASSERT stops the test on a wrong size, because j is const and indexing a const JSON object by
  // a missing key is undefined.
  ASSERT_EQ(j.size(), 4u);
  EXPECT_EQ(j["diskContent"], "");
  EXPECT_EQ(j["diskHash"], "ef46db3751d8e999");
  EXPECT_EQ(nlohmann::json::parse(e.to_command_error())["code"], "CONFLICT");
}

// EPERM and EACCES share one phrase. EISDIR has no kind of its own, so it becomes kOther and shows
// the system text with its number, 21 on Linux.
TEST(AppErrorTest, AtPathUsesTheKindTextOrTheSystemText) {
  struct Case {
    int err;
    std::string expected;
  } cases[] = {
      {ENOENT, "Not found: Inbox/a.md"},
      {EACCES, "Permission denied: Inbox/a.md"},
      {EPERM, "Permission denied: Inbox/a.md"},
      {EEXIST, "Already exists: Inbox/a.md"},
      {EROFS, "The disk is read-only: Inbox/a.md"},
      {ENOSPC, "The disk is full: Inbox/a.md"},
      {EISDIR, "Is a directory (os error 21): Inbox/a.md"},
  };
  for (const auto& c : cases) {
    const auto r = at_path(std::unexpected(IoError::from_errno(c.err)), "Inbox/a.md");
    // Must stop here on an unexpected success, as error() may be called only on a failure.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "IO_ERROR");
    EXPECT_EQ(r.error().message(), c.expected);
  }
  EXPECT_TRUE(at_path(IoResult<void>{}, "a.md").has_value());
}

// The custom text "taken" must not appear: with a path, the kind decides the wording.
TEST(AppErrorTest, ProgramMadeErrorsOfAKnownKindUseTheKindText) {
  const auto e = AppError::io_at("x", IoError::custom(IoKind::kAlreadyExists, "taken"));
  EXPECT_EQ(e.message(), "Already exists: x");
}

TEST(AppErrorTest, PlainIoErrorNamesTheOsError) {
  const auto e = AppError::io(IoError::from_errno(ENOENT));
  EXPECT_EQ(e.message(), "IO error: No such file or directory (os error 2)");
}

// The byte 0xFF never occurs in valid UTF-8, so dumping the object throws and the result is a JSON
// string that still parses.
TEST(AppErrorTest, CommandErrorSurvivesInvalidUtf8) {
  const auto e = AppError::note_not_found(std::string("bad\xff"));
  const auto j = nlohmann::json::parse(e.to_command_error());
  EXPECT_TRUE(j.is_string());
}

}  // namespace
}  // namespace velmo
