// The operations that change the vault's folder tree: creating a folder or
// a whole folder path, renaming, moving and deleting (to the Trash) a
// folder. Renames and moves rewrite the links of every note and carry the
// folder side files along; deletes drop the folder from them.
//
// Path arguments are vault-relative and go through canonical_folder_path
// first, so "inbox" means "Inbox". A new folder name must be a single path
// component without control characters (validate_new_name: "folder name
// must be a single non-empty path component") not beginning with "."
// ("folder names can't start with a dot: <name>"). The
// top-level "Inbox" and "Archive" cannot be renamed, moved or deleted, and
// no top-level folder may take either name in any letter case
// (SystemFolderProtected). Every refusal leaves the disk and the side files
// as they were. Once the folder has changed on disk, the operation succeeds:
// failed side-file upkeep is only reported ("[folder-order] ...",
// "[folder-colors] ..."), and notes whose links were not rewritten come back
// in `link_failures`.
#ifndef VELMO_VAULT_FOLDER_OPS_H_
#define VELMO_VAULT_FOLDER_OPS_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "vault/relocated.h"

namespace velmo::platform {
class Trash;
}

namespace velmo::vault {

// How messages name a folder: its path, or "vault root" for "".
std::string location_label(std::string_view path);

// Creates the folder `name` in `parent` ("" is the root), creating a missing
// parent too. Refused: a reserved name at the root (SystemFolderProtected
// with the name as passed), a parent in a hidden folder ("folders can't be
// created inside hidden folders") or in the Archive ("folders can't be
// created inside the Archive"), anything already at that path
// (NameCollision with the name and the parent's location_label). A failure
// to create is IoAt with the new folder's path.
Result<void> create_folder(const std::filesystem::path& root, std::string_view parent,
                           std::string_view name);

// Finds or creates every folder along `path`: pieces split at "/" and
// trimmed of white space, all checked by the name rule before the disk is
// touched; existing folders are matched ignoring letter case and keep their
// spelling on disk, the rest are made by create_folder with the pieces as
// passed. Answers the final folder's path ("projects/2025" with Projects on
// disk gives "Projects/2025"). Not atomic: folders made before a failure stay.
Result<std::string> create_folder_path(const std::filesystem::path& root, std::string_view path);

// Renames the folder at `path` (not the root, not a system folder) to
// `new_name` in its parent, rewriting every note's links (attached files
// included) and the side files. Anything already at the new name is a
// NameCollision (with the new name and the parent's location_label) and is
// never replaced, even when it appears while the rename is under way; a
// change of letter case alone goes ahead on a volume that ignores case. A
// path naming something other than a folder (a note) is InvalidPath "not a
// folder: <path>"; a failed rename on disk is IoAt with the old path.
// Renaming to the same name changes nothing. Links are rewritten into the
// notes of this folder only: on a file system that tells letter case apart,
// a folder whose name differs in case alone is another folder.
Result<Relocated> rename_folder(const std::filesystem::path& root, std::string_view path,
                                std::string_view new_name);

// Moves the folder at `path` into `destination` ("" is the root), keeping its
// name, rewriting links and side files like rename_folder. Refused: a system
// folder (SystemFolderProtected), a destination that is or lies in the Inbox,
// the Archive or a hidden folder ("folders cannot move into system folders"),
// a destination inside the folder ("a folder cannot move into itself"), a
// source that is no folder ("not a folder: <path>"), a missing destination
// ("destination folder does not exist: <path>"), a reserved name arriving at
// the root, a taken name (NameCollision with the name and the destination's
// location_label), never replaced. A move into the folder it is in changes
// nothing and answers the unchanged path.
Result<Relocated> move_folder(const std::filesystem::path& root, std::string_view path,
                              std::string_view destination);

// Moves the folder at `path` (not the root, not a system folder) with all it
// holds to `trash`, then drops it and its descendants from the side files.
// A path naming something other than a folder is InvalidPath "not a folder:
// <path>"; a refusal of the Trash is AppError::Trash with its text; nothing
// changed in either case.
Result<void> delete_folder(const std::filesystem::path& root, std::string_view path,
                           platform::Trash& trash);

// The on-disk step of a folder rename or move: `from` takes the name `to`
// unless anything is there, tested and moved in one step, so that a folder
// that appears meanwhile is never replaced: that is NameCollision with
// `name` and `location`; any other failure is IoAt with `old_rel`.
Result<void> move_folder_on_disk(const std::filesystem::path& from, const std::filesystem::path& to,
                                 std::string_view old_rel, std::string_view name,
                                 std::string_view location);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_FOLDER_OPS_H_
