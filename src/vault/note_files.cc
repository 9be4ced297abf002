#include "vault/note_files.h"

#include <system_error>

#include "error/diagnostics.h"
#include "error/io_error.h"
#include "vault/path_parts.h"
#include "vault/paths.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;

// `entry` relative to `root`, as text. Entries of a listing of root/x are
// root/x/name, so removing root's own spelling and the "/" after it leaves
// the vault-relative path.
std::string relative_text(const std::string& root, const fs::path& entry) {
  std::string_view rest = entry.native();
  if (rest.starts_with(root)) {
    rest.remove_prefix(root.size());
  } else {
    return utf8_lossy(entry.lexically_relative(root).native());
  }
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return utf8_lossy(rest);
}

void walk(const std::string& root_text, fs::directory_iterator listing, VaultWalk& out) {
  std::error_code ec;
  for (auto it = std::move(listing); it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    // The listing gives most entries' types (not on every file system):
    // asking the system for each entry's status cost a call per note.
    // Symbolic links are passed over, as before, without being followed.
    const bool link = entry.is_symlink(ec);
    if (ec || link) {
      ec.clear();
      continue;
    }
    const fs::file_type type = entry.is_regular_file(ec) ? fs::file_type::regular
                               : entry.is_directory(ec)  ? fs::file_type::directory
                                                         : fs::file_type::none;
    if (ec) {
      ec.clear();
      continue;
    }
    if (type == fs::file_type::regular) {
      const fs::path name = entry.path().filename();
      if (extension(name.native()) != "md") continue;
      std::string rel = relative_text(root_text, entry.path());
      if (is_indexable(rel)) out.notes.push_back(std::move(rel));
    } else if (type == fs::file_type::directory) {
      std::string rel = relative_text(root_text, entry.path());
      if (!is_indexable(rel)) continue;
      fs::directory_iterator sub(entry.path(), ec);
      if (ec) {
        diag("indexer",
             "skipping " + entry.path().native() + ": " + IoError::from_errno(ec.value()).text());
        out.unreadable_folders.push_back(std::move(rel));
        ec.clear();
        continue;
      }
      walk(root_text, std::move(sub), out);
    }
  }
}

}  // namespace

void walk_dir(const fs::path& root, fs::directory_iterator listing, VaultWalk& out) {
  walk(root.native(), std::move(listing), out);
}

std::vector<std::string> list_note_paths(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator listing(root, ec);
  if (ec) return {};
  VaultWalk out;
  walk_dir(root, std::move(listing), out);
  return std::move(out.notes);
}

}  // namespace velmo::vault
