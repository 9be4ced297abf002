// Applying a relocation plan (relocate.h) to the notes on disk once the notes
// or folders have moved: each note concerned is read, its links rewritten
// (link_rewrite.h), and written back atomically when its text changed. What
// was done comes back as a Sweep: the texts before and after of every
// rewritten note, from which a move is undone, and the notes that could not
// be brought up to date, which the user sees as `linkFailures`.
#ifndef VELMO_VAULT_RELOCATE_APPLY_H_
#define VELMO_VAULT_RELOCATE_APPLY_H_

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "vault/relocate.h"

namespace velmo::vault {

// One note rewritten by a relocation.
struct FileChange {
  std::string path;    // vault-relative, where the note lies now
  std::string before;  // the whole text read from disk
  std::string after;   // the whole text written

  friend bool operator==(const FileChange&, const FileChange&) = default;
};

// What applying a plan did.
struct Sweep {
  // Vault-relative paths of notes whose links were not all re-pointed or
  // that could not be read or written, of folders that could not be listed
  // and of entries whose type could not be read; sorted byte-wise.
  std::vector<std::string> failures;
  // One entry per note whose text was rewritten and written; sorted by path.
  std::vector<FileChange> changes;
};

// Applies `plan` to every note file of the vault at `root` (absolute,
// canonical): regular files ending exactly in ".md" in every folder that
// is_indexable accepts, so hidden folders are not entered, but a hidden note
// in a visible folder and the top-level AGENTS.md are examined. Symbolic
// links are never followed. Never fails: each problem is one "[rewrite]"
// diagnostic line and, where it concerns a path, an entry in the failures.
// Files that are not UTF-8 are skipped without a word; a note whose text
// does not change is read once and never written. A changed note is written
// under precondition::WRITE_LOCK, and only when it still holds the text read:
// one saved meanwhile keeps the save and counts among the failures ("[rewrite]
// <path> changed while its links were rewritten; left as it is"). Nothing is
// rolled back. REQUIRES: the caller does not hold WRITE_LOCK.
Sweep relocate_links_in(const std::filesystem::path& root, const Relocation& plan);

// The same, over the notes named in `scope` (vault-relative) only, wherever
// they lie and whatever their ending. A path that is not a valid vault path
// or not an existing regular file is skipped without a word.
Sweep relocate_links_in(const std::filesystem::path& root, const Relocation& plan,
                        const std::set<std::string>& scope);

// The failures of relocate_links_in over the whole vault; the changes are
// dropped.
std::vector<std::string> relocate_links(const std::filesystem::path& root, const Relocation& plan);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_RELOCATE_APPLY_H_
