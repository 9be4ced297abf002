/*
 * Opens a folder as a vault by running repair steps in a fixed order on its canonical root, and
 * lists its folders for the vault's answer. The steps share no state in memory: each takes the
 * root, works out its own paths below it and leaves its result on disk for the next. A failure to
 * make the side folder or a system folder ends the opening, while the clean-up of old data only
 * writes a diagnostic line.
 */
#include "vault/vault.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>

#include "error/diagnostics.h"
#include "vault/archive.h"
#include "vault/atomic_write.h"
#include "vault/candidate.h"
#include "vault/folder_tree.h"
#include "vault/path_parts.h"
#include "vault/paths.h"
#include "vault/side_files.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLegacySideFolder = ".tarvo";
constexpr std::chrono::seconds kStaleTempAge{600};

// What older versions kept in the side folder, deleted in this order.
constexpr std::array<std::string_view, 5> kLegacyDerived = {
    "skelvan", "db.sqlite", "db.sqlite-wal", "db.sqlite-shm", "db.sqlite-journal",
};

// Every failure of stat counts as "not there", so a link whose target is gone gives false just as
// a missing entry does.
bool exists_following_links(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_directory_following_links(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the one folder `path` (not its parents); one that another opening
// made meanwhile counts as made.
Result<void> make_side_or_system_folder(const fs::path& path) { return with_io(make_folder(path)); }

}  // namespace

Result<Vault> Vault::open(const fs::path& path) {
  if (!exists_following_links(path)) {
    return std::unexpected(AppError::vault_not_found(path.string()));
  }
  std::error_code ec;
  fs::path root = fs::canonical(path, ec);
  if (ec) return std::unexpected(AppError::io(IoError::from_errno(ec.value())));

  // Asked before ensure_velmo_dir, which may create or rename the side folder, so that
  // prepare_archive learns how the folder was found and not what this opening made of it.
  const bool had_marker = candidate::has_vault_marker(root);
  if (auto made = ensure_velmo_dir(root); !made) return std::unexpected(made.error());
  prepare_archive(root, had_marker);
  if (auto made = ensure_system_folders(root); !made) return std::unexpected(made.error());
  // Must come after ensure_velmo_dir: a ".tarvo" folder just renamed to ".velmo" brings its old
  // database files along, and they are deleted in the same opening.
  remove_legacy_derived_state(root);
  remove_stale_temp_files(root, kStaleTempAge);
  return Vault(std::move(root));
}

Result<VaultInfo> Vault::get_info() const {
  auto folders = list_folders(root_);
  if (!folders) return std::unexpected(folders.error());
  VaultInfo info;
  info.path = utf8_lossy(root_.native());
  // The count is taken before the next line moves the tree out of `folders`; after the move there
  // would be nothing left to count.
  info.note_count = sum_note_counts(*folders);
  info.folders = std::move(*folders);
  return info;
}

Result<void> ensure_velmo_dir(const fs::path& root) {
  auto velmo = resolve_vault_path(root, kSideFolder, false);
  if (!velmo) return std::unexpected(velmo.error());
  // An existing side folder ends the step here, so a ".tarvo" beside it is neither renamed nor
  // merged.
  if (exists_following_links(*velmo)) return {};

  auto legacy = resolve_vault_path(root, kLegacySideFolder, false);
  if (!legacy) return std::unexpected(legacy.error());
  // A failed takeover is no loss: a fresh side folder is made instead.
  if (is_directory_following_links(*legacy) && rename_no_replace(*legacy, *velmo)) return {};
  return make_side_or_system_folder(*velmo);
}

Result<void> ensure_system_folders(const fs::path& root) {
  auto inbox = resolve_vault_path(root, "Inbox", false);
  if (!inbox) return std::unexpected(inbox.error());
  auto archive = resolve_vault_path(root, "Archive", false);
  if (!archive) return std::unexpected(archive.error());
  for (const fs::path* folder : {&*inbox, &*archive}) {
    if (exists_following_links(*folder)) continue;
    if (auto made = make_side_or_system_folder(*folder); !made) return made;
  }
  return {};
}

void remove_legacy_derived_state(const fs::path& root) {
  auto velmo = resolve_vault_path(root, kSideFolder, false);
  if (!velmo) return;
  for (std::string_view name : kLegacyDerived) {
    const fs::path entry = *velmo / name;
    struct stat st;
    // lstat looks at the entry itself. With stat, a link to a folder would pass the S_ISDIR test
    // below and go to remove_all; this way it goes to unlink. An entry that cannot be examined is
    // skipped without a line.
    if (::lstat(entry.c_str(), &st) != 0) continue;
    std::error_code ec;
    if (S_ISDIR(st.st_mode)) {
      fs::remove_all(entry, ec);
    } else if (::unlink(entry.c_str()) != 0) {
      // unlink reports through errno and remove_all through `ec`; copying errno over lets the one
      // check below serve both.
      ec.assign(errno, std::generic_category());
    }
    if (ec) {
      diag("vault", fmt::format("couldn't remove old {}: {}", utf8_lossy(entry.native()),
                                IoError::from_errno(ec.value()).text()));
    }
  }
}

}  // namespace velmo::vault
