// Listing the vault's note files: one depth-first walk of the folder tree
// that collects every note the index and the link rewriting work on, with
// the same tests everywhere (is_indexable), so "all notes" means one set.
#ifndef VELMO_VAULT_NOTE_FILES_H_
#define VELMO_VAULT_NOTE_FILES_H_

#include <filesystem>
#include <string>
#include <vector>

#include "error/io_error.h"

namespace velmo::vault {

// The result of a walk. Paths are vault-relative with "/" separators, made
// from the entry's path without the walk's root.
struct VaultWalk {
  std::vector<std::string> notes;               // in the order found
  std::vector<std::string> unreadable_folders;  // folders whose listing failed
  // Notes and folders whose names are not UTF-8, ill-formed bytes shown as
  // U+FFFD: no vault path can name them, so they are left out.
  std::vector<std::string> ill_named;
};

// Walks the folder `root` and, depth-first in the system's listing order,
// everything below it; the error when `root` itself cannot be opened.
// Appends to `walk`: regular files whose extension is exactly "md" and
// whose path is_indexable accepts; folders is_indexable rejects (hidden
// ones, except the legacy ".archive" at the top) are not entered, nor are
// notes and folders whose names are not UTF-8 taken (see `ill_named`). A folder
// below the root that cannot be listed is reported as "[indexer] skipping
// <absolute path>: <error>", recorded and passed over. Symbolic links below
// the root are never followed; unreadable entries are skipped.
IoResult<void> walk_dir(const std::filesystem::path& root, VaultWalk& walk);

// The notes of the whole vault at `root` (absolute). Never fails: a root
// that cannot be listed gives the empty list, without a word.
std::vector<std::string> list_note_paths(const std::filesystem::path& root);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_NOTE_FILES_H_
