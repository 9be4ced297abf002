// Vault: the handle of an opened vault, and opening a folder as one.
//
// Opening turns any folder the user chose into a vault on disk and repairs
// what older versions left behind: the side folder ".velmo" (a legacy
// ".tarvo" is taken over), the visible Archive (archive.h), the system
// folders "Inbox" and "Archive", no derived data inside the side folder, no
// stale temporaries. Apart from the archive preparation, which may move
// notes and rewrite links to them, opening changes no note. A second opening
// of the same folder finds everything in place and changes nothing.
#ifndef VELMO_VAULT_VAULT_H_
#define VELMO_VAULT_VAULT_H_

#include <filesystem>

#include "error/app_error.h"
#include "vault/vault_info.h"

namespace velmo::vault {

// A plain value holding the vault's root as an absolute canonical path; it
// keeps no open files and is copied freely.
class Vault {
 public:
  // Opens the folder at `path`. Fails with VaultNotFound (the path as
  // passed) when nothing can be examined there, with Io when it cannot be
  // canonicalised, with the side folder's or a system folder's refusal
  // (a symbolic link is InvalidPath) or creation failure (Io). Steps done
  // before a failure stay done; the next opening picks up from there.
  static Result<Vault> open(const std::filesystem::path& path);

  // The handle of a vault opened earlier, from its canonical root.
  static Vault at(std::filesystem::path root) { return Vault(std::move(root)); }

  const std::filesystem::path& root() const { return root_; }

  // The vault's answer: its root, folder tree and note count, no notice.
  // A failure of the folder listing is passed on.
  Result<VaultInfo> get_info() const;

 private:
  explicit Vault(std::filesystem::path root) : root_(std::move(root)) {}

  std::filesystem::path root_;  // absolute, canonical
};

// The steps of Vault::open, each on the canonical root.

// Makes sure root/".velmo" exists: anything already there is accepted, a
// ".tarvo" folder is renamed to it, else it is created. A side folder (or,
// without one, ".tarvo") that is a symbolic link is InvalidPath; a failed
// creation is Io.
Result<void> ensure_velmo_dir(const std::filesystem::path& root);

// Creates "Inbox" and "Archive" when nothing of that name exists; anything
// that does exist is left as it is. Either name being a symbolic link is
// InvalidPath before anything is created; a failed creation is Io.
Result<void> ensure_system_folders(const std::filesystem::path& root);

// Deletes the derived data that older versions kept in ".velmo" ("skelvan",
// "db.sqlite" and its "-wal", "-shm" and "-journal" files); a symbolic link
// is removed itself, never its target. Never fails: a failed removal is a
// "[vault]" line.
void remove_legacy_derived_state(const std::filesystem::path& root);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_VAULT_H_
