// The vault's side files: small JSON files in the hidden folder ".velmo"
// that hold what the notes themselves cannot (folder order and colours, the
// vault's state flags). They are conveniences: a reader that only displays
// falls back to empty content, and a file that does not parse is set aside
// as "<name>.bak" and started afresh, never allowed to block the user.
#ifndef VELMO_VAULT_SIDE_FILES_H_
#define VELMO_VAULT_SIDE_FILES_H_

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace velmo::vault {

inline constexpr std::string_view kSideFolder = ".velmo";
inline constexpr std::string_view kFolderOrderFile = "folder_order.json";
inline constexpr std::string_view kFolderColorsFile = "folder_colors.json";
inline constexpr std::string_view kVaultStateFile = "vault_state.json";

// Serialises every read-modify-write of a side file in the process, one file
// per holding, the atomic replacement included; readers that only display
// do without it. A holder that fails with an exception releases it on the way
// out, so it is never left held.
extern std::mutex VELMO_JSON_LOCK;

// The absolute path of the side file `name` in the vault at `root`: ".velmo"
// is resolved with resolve_vault_path, so a side folder that is a symbolic
// link is refused (InvalidPath).
Result<std::filesystem::path> side_file_path(const std::filesystem::path& root,
                                             std::string_view name);

// The text of the side file `name`, or none when the side folder is refused
// or the file is missing, unreadable or not UTF-8. Reports nothing, changes
// nothing, takes no lock.
std::optional<std::string> read_side_file_lenient(const std::filesystem::path& root,
                                                  std::string_view name);

// Parses a side file's whole text into the caller's value; on failure
// answers the reader's error text and leaves the value to be reset.
using SideFileParser = std::function<std::expected<void, std::string>(std::string_view text)>;

// Loads the side file `name` for a change and answers its path. A missing
// file leaves `parse` uncalled: the caller starts from empty content. A
// file that cannot be read (or is not UTF-8) is AppError::Io and stays as it
// is. A text that `parse` refuses is reported as
// "[velmo] <name> is unreadable (<error>); keeping it as <name>.bak", moved
// to "<name>.bak" (replacing an earlier copy), and the caller starts from
// empty content, which it must restore itself; a failed move is AppError::Io.
// REQUIRES: the caller holds VELMO_JSON_LOCK until it has stored the file.
Result<std::filesystem::path> load_side_file_for_change(const std::filesystem::path& root,
                                                        std::string_view name,
                                                        const SideFileParser& parse);

// The text of a side file for `value`: two spaces per level, each member and
// list element on a line of its own, no newline after the closing brace.
// A value that cannot be written (text that is not UTF-8) is
// AppError::Serialization.
Result<std::string> side_file_text(const nlohmann::ordered_json& value);

// Replaces (or creates) the side file at `path` with `text` atomically;
// a failure is AppError::Io. REQUIRES: the caller holds VELMO_JSON_LOCK.
Result<void> store_side_file(const std::filesystem::path& path, std::string_view text);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_SIDE_FILES_H_
