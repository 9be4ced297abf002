// The folder side files "folder_order.json" and "folder_colors.json" on
// disk: lenient reads for display, the user's changes of order and colour,
// and the upkeep after a folder is renamed, moved or deleted. Every change
// is one read-modify-write of one file under VELMO_JSON_LOCK (side_files.h).
//
// Both files are JSON objects written with two-space indentation: the order
// file maps a parent's path to a list of names ({"": ["Work", "Home"]}),
// the colour file a folder's path to its colour id ({"Work": "sea-green"}).
// Keys are written sorted byte-wise; readers must not rely on any order.
#ifndef VELMO_VAULT_FOLDER_SIDE_FILES_H_
#define VELMO_VAULT_FOLDER_SIDE_FILES_H_

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "vault/folder_maps.h"

namespace velmo::vault {

// The stored display order, or an empty map when the file is missing,
// unreadable or not of its shape. Reports nothing, takes no lock.
FolderOrderMap read_folder_order(const std::filesystem::path& root);

// The whole colour map as stored, keys and ids untested; empty when the
// file is missing, unreadable or not of its shape. Never fails.
FolderColorMap read_folder_colors(const std::filesystem::path& root);

// Stores `names` as the display order of the children of `parent` ("" for
// the root), under the parent's canonical path, and always writes the file.
// Every name must be a single path component (InvalidPath "folder name must
// be a single non-empty path component"); names need not exist and are not
// de-duplicated.
Result<void> set_folder_order(const std::filesystem::path& root, std::string_view parent,
                              std::span<const std::string> names);

// Sets the colour of the folder at `path` (not the root), or clears it when
// `color` is none. An id that is_valid_color_id refuses is InvalidPath
// "invalid colour id: <id>" (tested after the path). Writes the file only
// when the entry changes, so a missing file stays missing on a no-op.
Result<void> set_folder_color(const std::filesystem::path& root, std::string_view path,
                              std::optional<std::string_view> color);

// After the folder at `old_path` was renamed to `new_name` in place: its
// name is replaced in its parent's list and its own and its descendants'
// lists move to the new path. Writes only when something changed.
Result<void> update_order_for_rename(const std::filesystem::path& root, std::string_view old_path,
                                     std::string_view new_name);

// After the folder at `old_path` moved to `new_path`: its name leaves its old
// parent's list (it is not added to the new parent's) and its own and its
// descendants' lists move. Writes only when something changed.
Result<void> update_order_for_move(const std::filesystem::path& root, std::string_view old_path,
                                   std::string_view new_path);

// After a rename or move: the colours of the folder and its descendants
// move from `old_path` to `new_path`. Writes only when a key moved.
Result<void> update_colors_for_path_change(const std::filesystem::path& root,
                                           std::string_view old_path, std::string_view new_path);

// After the folder at `path` was deleted: the colours of it and its
// descendants go. Writes only when an entry went.
Result<void> update_colors_for_delete(const std::filesystem::path& root, std::string_view path);

// After the folder at `path` was deleted: its name leaves its parent's list
// and its own and its descendants' lists go. Writes only when something
// changed.
Result<void> update_order_for_delete(const std::filesystem::path& root, std::string_view path);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_FOLDER_SIDE_FILES_H_
