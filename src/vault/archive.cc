#include "vault/archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>
#include <system_error>

#include "error/diagnostics.h"
#include "vault/atomic_write.h"
#include "vault/folder_side_files.h"
#include "vault/note_files.h"
#include "vault/path_parts.h"
#include "vault/paths.h"
#include "vault/relocate.h"
#include "vault/relocate_apply.h"
#include "vault/vault_state.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLegacyArchive = ".archive";
constexpr std::string_view kArchive = "Archive";
constexpr std::uint64_t kMaxClash = 9999;

bool lexists(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string error_text(int errno_value) { return IoError::from_errno(errno_value).text(); }

std::string shown(const fs::path& path) { return utf8_lossy(path.native()); }

// `path` below `root` as a vault-relative path, in the spelling of the
// vault's note list.
std::string vault_relative(const fs::path& root, const fs::path& path) {
  return utf8_lossy(path.lexically_relative(root).native());
}

// ["a.md", "b/c.md"]: the notes whose links could not all be re-pointed.
std::string quoted_list(std::span<const std::string> paths) {
  std::string out = "[";
  for (const std::string& path : paths) {
    if (out.size() > 1) out += ", ";
    out += '"';
    for (char c : path) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The names in the folder at `path` ("." and ".." left out), in listing
// order; none when it cannot be listed. Read whole before anything in the
// folder changes, so that moving entries never disturbs the listing.
std::optional<std::vector<std::string>> list_names(const fs::path& path) {
  DirHandle dir(::opendir(path.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const struct dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

void left_behind(const fs::path& entry, std::string_view why) {
  diag("archive", fmt::format("left {} in .archive: {}", shown(entry), why));
}

// A folder of the legacy archive: moved as a whole to a free name, or
// merged into the folder of the same name.
void merge_folder(const fs::path& entry, const fs::path& destination, const std::string& name,
                  std::vector<MovedEntry>& moved) {
  fs::path target = destination / name;
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      merge_dir(entry, target, moved);
      if (::rmdir(entry.c_str()) != 0) left_behind(entry, error_text(errno));
      return;
    }
    for (std::uint64_t n = 1; lexists(target); ++n) target = destination / clash_name(name, n);
  }
  if (auto renamed = rename_no_replace(entry, target); !renamed) {
    left_behind(entry, renamed.error().text());
    return;
  }
  moved.push_back({entry, target});
}

// A file or symbolic link of the legacy archive: its own name or the first
// free clash name. A hard link claims a name only where nothing is; where
// the file system has none, a no-replace rename does the same.
void merge_file(const fs::path& entry, const fs::path& destination, const std::string& name,
                std::vector<MovedEntry>& moved) {
  for (std::uint64_t n = 0; n <= kMaxClash; ++n) {
    const fs::path target = destination / (n == 0 ? name : clash_name(name, n));
    if (::linkat(AT_FDCWD, entry.c_str(), AT_FDCWD, target.c_str(), 0) == 0) {
      if (::unlink(entry.c_str()) != 0) {
        // The entry stays where it was, under one name only.
        const int unlink_errno = errno;
        ::unlink(target.c_str());
        left_behind(entry, error_text(unlink_errno));
        return;
      }
      moved.push_back({entry, target});
      return;
    }
    if (errno == EEXIST || lexists(target)) continue;
    auto renamed = rename_no_replace(entry, target);
    if (renamed) {
      moved.push_back({entry, target});
      return;
    }
    if (renamed.error().kind() == IoKind::kAlreadyExists) continue;
    left_behind(entry, renamed.error().text());
    return;
  }
  left_behind(entry, "no free name");
}

// Renames the root folder `old_name` aside to "Archive (old)" or
// "Archive (old n)", with links, folder order and colours following.
// False when the rename failed.
bool rename_aside(const fs::path& root, const std::string& old_name) {
  std::string new_name = "Archive (old)";
  for (std::uint64_t n = 1; lexists(root / new_name); ++n) {
    new_name = fmt::format("Archive (old {})", n);
  }
  const std::vector<std::string> notes = list_note_paths(root);
  const Relocation plan =
      Relocation::of_folder(notes, old_name, new_name, folder_match_on_disk(root, old_name))
          .with_files(root);
  if (auto renamed = rename_no_replace(root / old_name, root / new_name); !renamed) {
    diag("archive",
         fmt::format("couldn't rename the folder {}: {}", old_name, renamed.error().text()));
    return false;
  }
  const Sweep sweep = relocate_links_in(root, plan);
  if (!sweep.failures.empty()) {
    diag("archive",
         fmt::format("links in {} still point into {}", quoted_list(sweep.failures), old_name));
  }
  if (auto kept = update_order_for_rename(root, old_name, new_name); !kept) {
    diag("archive",
         fmt::format("folder order after renaming {}: {}", old_name, kept.error().message()));
  }
  if (auto kept = update_colors_for_path_change(root, old_name, new_name); !kept) {
    diag("archive",
         fmt::format("folder colour after renaming {}: {}", old_name, kept.error().message()));
  }
  return true;
}

}  // namespace

std::string clash_name(std::string_view name, std::uint64_t n) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return fmt::format("{} ({})", name, n);
  return fmt::format("{} ({}).{}", name.substr(0, dot), n, name.substr(dot + 1));
}

std::vector<std::string> root_archive_dirs(const fs::path& root) {
  std::vector<std::string> out;
  const auto names = list_names(root);
  if (!names) return out;
  for (const std::string& name : *names) {
    if (!equals_ignore_ascii_case(utf8_lossy(name), "archive")) continue;
    struct stat st;
    if (::lstat((root / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(name);
  }
  return out;
}

void merge_dir(const fs::path& source, const fs::path& destination,
               std::vector<MovedEntry>& moved) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) {
    diag("archive", fmt::format("couldn't make {}: {}", shown(destination),
                                IoError::from_errno(ec.value()).text()));
    return;
  }
  const auto names = list_names(source);
  if (!names) return;
  for (const std::string& name : *names) {
    const fs::path entry = source / name;
    if (name == ".DS_Store") {
      ::unlink(entry.c_str());
      continue;
    }
    struct stat st;
    if (::lstat(entry.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      merge_folder(entry, destination, name, moved);
    } else {
      merge_file(entry, destination, name, moved);
    }
  }
}

void merge_legacy_archive(const fs::path& root) {
  const fs::path legacy = root / kLegacyArchive;
  struct stat st;
  if (::lstat(legacy.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;

  const std::vector<std::string> notes = list_note_paths(root);
  std::vector<Relocation::Move> moves;
  const fs::path archive = root / kArchive;
  if (!lexists(archive) && rename_no_replace(legacy, archive)) {
    moves.push_back({std::string(kLegacyArchive), std::string(kArchive)});
  } else if (auto refused = resolve_vault_path(root, kArchive, false); !refused) {
    // An "Archive" that leads elsewhere must not carry notes out of the vault.
    diag("archive", fmt::format("couldn't make {}: {}", shown(archive), refused.error().message()));
  } else {
    std::vector<MovedEntry> moved;
    merge_dir(legacy, archive, moved);
    ::rmdir(legacy.c_str());
    for (const MovedEntry& entry : moved) {
      moves.push_back({vault_relative(root, entry.from), vault_relative(root, entry.to)});
    }
  }

  // Only what really moved is re-pointed, each to where it went.
  if (!moves.empty()) {
    const Relocation plan = Relocation::of_moves(notes, moves).with_files(root);
    const Sweep sweep = relocate_links_in(root, plan);
    if (!sweep.failures.empty()) {
      diag("archive",
           fmt::format("links in {} still point into .archive", quoted_list(sweep.failures)));
    }
  }
  if (auto kept = update_colors_for_path_change(root, kLegacyArchive, kArchive); !kept) {
    diag("archive", fmt::format("folder colours: {}", kept.error().message()));
  }
  if (auto kept = update_order_for_move(root, kLegacyArchive, kArchive); !kept) {
    diag("archive", fmt::format("folder order: {}", kept.error().message()));
  }
}

void prepare_archive(const fs::path& root, bool had_marker) {
  if (read_vault_state(root).archive_visible) {
    merge_legacy_archive(root);
    return;
  }
  struct stat st;
  const bool has_legacy = ::stat((root / kLegacyArchive).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (has_legacy || !had_marker) {
    for (const std::string& name : root_archive_dirs(root)) {
      if (!rename_aside(root, name)) return;
    }
  }
  merge_legacy_archive(root);
  update_vault_state(root, [](VaultState& state) { state.archive_visible = true; });
}

}  // namespace velmo::vault
