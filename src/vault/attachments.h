// Files pasted into notes: storing them under ".attachments" and finding a
// file anywhere in the vault by its name or the tail of its path.
#ifndef VELMO_VAULT_ATTACHMENTS_H_
#define VELMO_VAULT_ATTACHMENTS_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace velmo::vault {

// Stores `bytes` as ".attachments/<ms>.<ext>" (or "<ms>-<n>.<ext>" when that
// name is taken) and returns that vault-relative path. <ext> is the lower-cased
// extension of `file_name`, "bin" when it has none, is not UTF-8 or holds a
// control character (NUL included); the rest of `file_name` is not used.
// Creates the folder on first use; a half-written file is removed on
// failure, which is IoAt with ".attachments".
Result<std::string> save_attachment(const std::filesystem::path& root, std::string_view file_name,
                                    std::string_view bytes);

// The vault-relative path (as spelled on disk, every part converted lossily
// to UTF-8) of the shortest file whose lower-cased path equals `needle` or
// ends with "/" + `needle`. `needle` is already lower-cased. Hidden folders
// are skipped except ".attachments" and ".archive"; at most 200,000 entries
// are looked at.
std::optional<std::string> find_file_named(const std::filesystem::path& root,
                                           std::string_view needle);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_ATTACHMENTS_H_
