// The contents of the folder side files in memory, and the pure map
// operations that keep them in step when folders are renamed, moved or
// deleted. Keys are vault-relative folder paths in canonical form, "" for
// the vault root.
#ifndef VELMO_VAULT_FOLDER_MAPS_H_
#define VELMO_VAULT_FOLDER_MAPS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::vault {

// "folder_order.json": parent folder path -> its child folders' names in
// display order (names only). A list may name folders that are gone and
// may repeat a name.
using FolderOrderMap = std::map<std::string, std::vector<std::string>>;

// "folder_colors.json": folder path -> colour id.
using FolderColorMap = std::map<std::string, std::string>;

// Whether `id` is a colour id: 1 to 32 characters of a-z and "-", neither
// first nor last being "-" ("sea-green"), or "#" and six of 0-9 a-f
// ("#a1b2c3"). Anything else, the empty text included, is not.
bool is_valid_color_id(std::string_view id);

// Moves every entry whose key is `old_path` or lies below it (`old_path`
// and "/") to the same key with `old_path` replaced by `new_path`,
// replacing an entry already there. Keys that merely share a prefix
// ("Projects-old" for "Projects") stay. Answers whether a key moved.
bool rekey_subtree(FolderOrderMap& map, std::string_view old_path, std::string_view new_path);
bool rekey_subtree(FolderColorMap& map, std::string_view old_path, std::string_view new_path);

// Drops every entry whose key is `path` or lies below it.
void remove_subtree(FolderOrderMap& map, std::string_view path);
void remove_subtree(FolderColorMap& map, std::string_view path);

// Removes every occurrence of the last segment of `path` from the list of
// its parent (the text before the last "/", "" at the top). Answers whether
// that list became shorter.
bool remove_from_siblings(FolderOrderMap& map, std::string_view path);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_FOLDER_MAPS_H_
