// Guarded note writes: one process-wide lock around every check, write and
// read back of a note, and the base-hash check that turns a write over a
// note changed or removed on disk into CONFLICT or NOTE_GONE instead of a
// silent overwrite.
#ifndef VELMO_VAULT_PRECONDITION_H_
#define VELMO_VAULT_PRECONDITION_H_

#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "vault/note.h"

namespace velmo::vault::precondition {

// Serialises every guarded note write of the process: the editor's saves,
// tag edits and task toggles. It guards nothing but the sequence of check,
// write and read back, and is held only for that. A holder that fails with
// an exception releases it on the way out, so it is never left held.
extern std::mutex WRITE_LOCK;

// Succeeds when the note at `path` still has the content hash `base_hash`
// (compared exactly). A note that is not there is NoteGone; any other read
// failure, non-UTF-8 bytes included, is IoAt; a different text is Conflict
// carrying the path, the text on disk and its hash.
// REQUIRES: the caller holds WRITE_LOCK.
Result<void> check_base(const std::filesystem::path& root, std::string_view path,
                        std::string_view base_hash);

// Under WRITE_LOCK: checks `base_hash` when given (none writes
// unconditionally), writes with Note::write_inner and returns the note as
// read back after the write.
Result<Note> write_checked(const std::filesystem::path& root, std::string_view path,
                           std::string_view content, bool body_only,
                           std::optional<std::string_view> base_hash);

// Under WRITE_LOCK: replaces the tags of the note's header with the cleaned
// `tags`, touching nothing else, and returns the note after the edit. An
// edit the header editor refuses is AppError::Message with its sentence and
// leaves the file untouched; an edit that changes nothing writes nothing.
Result<Note> set_tags_checked(const std::filesystem::path& root, std::string_view path,
                              std::span<const std::string> tags);

}  // namespace velmo::vault::precondition

#endif  // VELMO_VAULT_PRECONDITION_H_
