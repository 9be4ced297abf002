/*
 * Reads and replaces the vault's small JSON files. A change runs through
 * load_side_file_for_change, side_file_text and store_side_file, with VELMO_JSON_LOCK held by the
 * caller from the load to the store, as none of these functions takes it. Reading for display goes
 * through read_side_file_lenient, which turns every error into an empty optional.
 */
#include "vault/side_files.h"

#include <fmt/core.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "error/diagnostics.h"
#include "vault/atomic_write.h"
#include "vault/paths.h"
#include "vault/text_file.h"

namespace velmo::vault {

std::mutex VELMO_JSON_LOCK;

Result<std::filesystem::path> side_file_path(const std::filesystem::path& root,
                                             std::string_view name) {
  auto folder = resolve_vault_path(root, kSideFolder, /*allow_root=*/false);
  if (!folder) return std::unexpected(folder.error());
  return *folder / std::string(name);
}

std::optional<std::string> read_side_file_lenient(const std::filesystem::path& root,
                                                  std::string_view name) {
  auto path = side_file_path(root, name);
  if (!path) return std::nullopt;
  auto text = read_text_file(*path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Result<std::filesystem::path> load_side_file_for_change(const std::filesystem::path& root,
                                                        std::string_view name,
                                                        const SideFileParser& parse) {
  auto path = side_file_path(root, name);
  if (!path) return std::unexpected(path.error());
  auto text = read_text_file(*path);
  if (!text) {
    // Only a missing file counts as empty content. Any other read error must end the change, or
    // the caller would go on to replace a file whose content it never saw.
    if (text.error().kind() == IoKind::kNotFound) return *path;
    return std::unexpected(AppError::io(text.error()));
  }
  auto parsed = parse(*text);
  if (parsed) return *path;

  // The unparsable file is kept for the user under a name of its own; only
  // the newest such copy survives, which is what the next repair needs.
  diag("velmo",
       fmt::format("{} is unreadable ({}); keeping it as {}.bak", name, parsed.error(), name));
  std::filesystem::path aside = *path;
  aside += ".bak";
  // rename replaces an earlier .bak in one step. If it fails the change ends here, because the
  // store that follows would overwrite the only copy of the text.
  if (::rename(path->c_str(), aside.c_str()) != 0) {
    return std::unexpected(AppError::io(IoError::from_errno(errno)));
  }
  return *path;
}

Result<std::string> side_file_text(const nlohmann::ordered_json& value) {
  // dump throws on text that is not UTF-8; callers get this as a Result like the other errors.
  try {
    return value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(AppError::serialization(e.what()));
  }
}

Result<void> store_side_file(const std::filesystem::path& path, std::string_view text) {
  return with_io(write_atomic(path, text));
}

}  // namespace velmo::vault
