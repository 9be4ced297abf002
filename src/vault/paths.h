// Vault-relative paths: the "/"-separated names of notes and folders under a
// vault root, their safe resolution to absolute paths, and their classes.
#ifndef VELMO_VAULT_PATHS_H_
#define VELMO_VAULT_PATHS_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace velmo::vault {

// Validates `rel` and returns root/rel. Refuses (AppError::InvalidPath) the
// empty path unless `allow_root`, an absolute path, "." (except dropped inner
// ones) and ".." components, a NUL anywhere ("path must be relative to the
// vault: <rel>", as for the other components that are no plain name), and a
// symbolic link at any depth, the last component included. Components that
// do not exist yet are accepted.
Result<std::filesystem::path> resolve_vault_path(const std::filesystem::path& root,
                                                 std::string_view rel, bool allow_root);

// Validates like resolve_vault_path and returns `rel` joined by "/" with the
// system folders' spelling ("Inbox", "Archive") in its first component when
// that is "inbox", "archive" or ".archive" in any letter case, unless the
// spelling as passed names another entry on disk than the system folder (a
// file system that tells letter case apart), which is then kept.
Result<std::string> canonical_folder_path(const std::filesystem::path& root, std::string_view rel,
                                          bool allow_root);

// Whether a file at `rel` belongs in the index and the notes database
// (the caller tests the ".md" ending itself).
bool is_indexable(std::string_view rel);

// Whether a file at `rel` is a note as the vault walk lists one, so that
// the index and the notes database may hold it: its name ends in ".md" in
// lower case and is_indexable accepts it.
bool is_note_path(std::string_view rel);

// Whether some non-empty component of `rel` begins with ".".
bool is_hidden_path(std::string_view rel);

// Whether `rel` names a Markdown file that is neither indexable nor hidden:
// read and written like a note, never indexed (the top-level AGENTS.md).
bool is_one_off_file(std::string_view rel);

// Whether `name` is "inbox" or "archive", ignoring ASCII case.
bool is_reserved_root_name(std::string_view name);

// Succeeds for a single non-empty component; otherwise AppError::InvalidPath
// with "<label> must be a single non-empty path component". Refused: "",
// ".", "..", a "/" or "\", and a NUL, which no file name can hold (the
// system would act on the text before it).
Result<void> validate_path_component(std::string_view component, std::string_view label);

// The rule for a name this system gives a new file or folder: what
// validate_path_component accepts, without any control character (a byte
// below 0x20), refused with the same text.
Result<void> validate_new_name(std::string_view name, std::string_view label);

// `name` inside `folder`; `name` itself when `folder` is empty.
std::string join_rel(std::string_view folder, std::string_view name);

// `rel` as resolve_vault_path reads it: empty and "." components dropped,
// the rest joined by "/" ("a//./b.md" is "a/b.md").
std::string normal_rel(std::string_view rel);

// The vault-relative path that the relative reference `target` names when
// read from `folder`: "." parts are dropped and ".." climbs one folder. None
// when it climbs above the vault root; "" when it names the root itself.
std::optional<std::string> resolve_relative(std::string_view folder, std::string_view target);

// The folder part of `rel`: the text before its last "/", or "".
std::string_view parent_of(std::string_view rel);

// Whether `a` equals `b` ignoring ASCII case.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_PATHS_H_
