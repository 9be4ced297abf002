// Folder operations: the checks, the one step on disk, then the link
// rewriting and the side-file upkeep that can no longer fail the operation.
#include "vault/folder_ops.h"

#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "error/diagnostics.h"
#include "frontmatter/unicode_space.h"
#include "pathtext/path_text.h"
#include "platform/trash.h"
#include "vault/atomic_write.h"
#include "vault/folder_side_files.h"
#include "vault/link_key.h"
#include "vault/note_files.h"
#include "vault/path_parts.h"
#include "vault/paths.h"
#include "vault/relocate.h"
#include "vault/relocate_apply.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInbox = "Inbox";
constexpr std::string_view kArchive = "Archive";

std::unexpected<AppError> refused(std::string text) {
  return std::unexpected(AppError::invalid_path(std::move(text)));
}

// Only the two folders at the top of the vault match; a nested "Work/Inbox" is an ordinary folder
// here.
bool is_system_folder(std::string_view path) { return path == kInbox || path == kArchive; }

// Whether `path` is `folder` or lies below it.
bool is_within(std::string_view path, std::string_view folder) {
  // The slash test keeps "Archive2" out of "Archive". The size is compared first so that the index
  // stays inside the text.
  return path == folder ||
         (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// lstat does not follow links, so a symbolic link to a folder does not count as a folder.
bool is_folder_at(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether something other than a folder is at `path`: a folder operation
// given a note's path refuses it rather than rename or trash the note.
bool is_other_than_folder(const fs::path& path) {
  // A path with nothing at it gives false, which leaves the missing folder to be reported by the
  // step that follows.
  return pathtext::exists_at(path) && !is_folder_at(path);
}

// The rule for every new folder name, in this order.
Result<void> check_folder_name(std::string_view name) {
  if (auto valid = validate_new_name(name, "folder name"); !valid) return valid;
  if (name.starts_with('.'))
    return refused("folder names can't start with a dot: " + std::string(name));
  return {};
}

// The plan for the notes below `old_rel` taking their place below `new_rel`,
// made from the note list before anything moves; files linked from notes
// are followed too. Notes are matched to the folder as its file system
// matches names, so a folder that differs only in letter case is another
// folder where the file system tells case apart.
Relocation plan_folder_move(const fs::path& root, std::string_view old_rel,
                            std::string_view new_rel) {
  const std::vector<std::string> notes = list_note_paths(root);
  return Relocation::of_folder(notes, old_rel, new_rel, folder_match_on_disk(root, old_rel))
      .with_files(root);
}

// By now the folder has already changed on disk. Returning this error would tell the caller that
// the operation failed, so it only becomes a diagnostic.
void report(std::string_view tag, std::string_view what, const Result<void>& result) {
  if (!result)
    diag(tag, "failed to update after " + std::string(what) + ": " + result.error().message());
}

}  // namespace

// Names the place in collision messages, where the root's empty path would leave a gap.
std::string location_label(std::string_view path) {
  return path.empty() ? "vault root" : std::string(path);
}

Result<void> move_folder_on_disk(const fs::path& from, const fs::path& to, std::string_view old_rel,
                                 std::string_view name, std::string_view location) {
  // Callers look for an existing target beforehand, but one may still appear in between. The
  // no-replace rename catches that case, and it is reported as the same name collision.
  auto moved = rename_no_replace(from, to);
  if (moved) return {};
  if (moved.error().kind() == IoKind::kAlreadyExists) {
    return std::unexpected(AppError::name_collision(std::string(name), std::string(location)));
  }
  return std::unexpected(AppError::io_at(std::string(old_rel), moved.error()));
}

Result<void> create_folder(const fs::path& root, std::string_view parent, std::string_view name) {
  if (auto valid = check_folder_name(name); !valid) return valid;
  auto canonical = canonical_folder_path(root, parent, /*allow_root=*/true);
  if (!canonical) return std::unexpected(canonical.error());
  const std::string& parent_rel = *canonical;
  // Reserved names are protected only at the top of the vault, hence the test for an empty parent.
  if (parent_rel.empty() && is_reserved_root_name(name)) {
    return std::unexpected(AppError::system_folder_protected(std::string(name)));
  }
  if (is_hidden_path(parent_rel)) return refused("folders can't be created inside hidden folders");
  // The Inbox is not named here, unlike in move_folder, which turns away both system folders as
  // destinations.
  if (is_within(parent_rel, kArchive))
    return refused("folders can't be created inside the Archive");

  auto parent_full = resolve_vault_path(root, parent_rel, /*allow_root=*/true);
  if (!parent_full) return std::unexpected(parent_full.error());
  const fs::path full = *parent_full / std::string(name);
  if (pathtext::exists_at(full)) {
    return std::unexpected(AppError::name_collision(std::string(name), location_label(parent_rel)));
  }
  const std::string rel = join_rel(parent_rel, name);
  std::error_code ec;
  // The parent may be missing and is then created with everything above it. The new folder itself
  // is left to mkdir, because create_directories accepts a folder that already exists and would
  // hide a collision.
  fs::create_directories(*parent_full, ec);
  if (ec) return std::unexpected(AppError::io_at(rel, IoError::from_errno(ec.value())));
  if (::mkdir(full.c_str(), 0777) != 0) {
    // Something took the name after the check above; the caller gets the same error as if it had
    // been there all along.
    if (errno == EEXIST) {
      return std::unexpected(
          AppError::name_collision(std::string(name), location_label(parent_rel)));
    }
    return std::unexpected(AppError::io_at(rel, IoError::from_errno(errno)));
  }
  return {};
}

// Works in two stages: it walks down through the folders that already exist, ignoring letter case,
// then creates the rest one by one with create_folder. If "work" exists, the path "Work/Plans"
// creates "Plans" in it and answers "work/Plans".
Result<std::string> create_folder_path(const fs::path& root, std::string_view path) {
  std::vector<std::string_view> pieces = pathtext::split_at_slash(path);
  // Spaces around each segment are dropped, so " Work / Plans " means "Work/Plans". The pieces
  // remain views into `path`.
  for (std::string_view& piece : pieces) piece = frontmatter::trim(piece);
  // All segments are checked before the disk is touched, so a bad last name does not leave the
  // folders before it behind.
  for (std::string_view piece : pieces) {
    if (auto valid = check_folder_name(piece); !valid) return std::unexpected(valid.error());
  }

  // Down from the root through the folders that exist, in their spelling.
  std::string current;
  size_t next = 0;
  for (; next < pieces.size(); ++next) {
    auto folder = resolve_vault_path(root, current, /*allow_root=*/true);
    if (!folder) return std::unexpected(folder.error());
    const std::string wanted = lower_case(pieces[next]);
    std::error_code ec;
    std::optional<std::string> found;
    // A listing that fails ends the loop with nothing found, and the segment is then treated as
    // one to be created.
    for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      const fs::file_status own = it->symlink_status(type_ec);
      // The entry's own type is asked for, so links are not walked through. A file or link bearing
      // the wanted name is passed over here and left for create_folder to run into.
      if (type_ec || own.type() != fs::file_type::directory) continue;
      const std::string name = it->path().filename().string();
      if (lower_case(name) == wanted) {
        found = name;
        break;
      }
    }
    // `next` stays at the first segment without a folder, which is where the second loop takes
    // over.
    if (!found) break;
    current = join_rel(current, *found);
  }
  // If one of these fails, the folders already made stay in place.
  for (; next < pieces.size(); ++next) {
    if (auto made = create_folder(root, current, pieces[next]); !made) {
      return std::unexpected(made.error());
    }
    current = join_rel(current, pieces[next]);
  }
  return current;
}

// Everything that can refuse the rename comes before the single step on disk. After that step the
// function always succeeds, and links that could not be rewritten are handed back in the result.
Result<Relocated> rename_folder(const fs::path& root, std::string_view path,
                                std::string_view new_name) {
  if (auto valid = check_folder_name(new_name); !valid) return std::unexpected(valid.error());
  auto canonical = canonical_folder_path(root, path, /*allow_root=*/false);
  if (!canonical) return std::unexpected(canonical.error());
  const std::string& old_rel = *canonical;
  if (is_system_folder(old_rel)) {
    return std::unexpected(AppError::system_folder_protected(old_rel));
  }
  const std::string parent(parent_of(old_rel));
  // Keeps an ordinary folder from taking a reserved name at the top of the vault; the test above
  // protected the system folders from losing theirs.
  if (parent.empty() && is_reserved_root_name(new_name)) {
    return std::unexpected(AppError::system_folder_protected(std::string(new_name)));
  }
  auto old_full = resolve_vault_path(root, old_rel, /*allow_root=*/false);
  if (!old_full) return std::unexpected(old_full.error());
  if (is_other_than_folder(*old_full)) return refused("not a folder: " + old_rel);
  const fs::path new_full = old_full->parent_path() / std::string(new_name);
  // The name is unchanged, so there is nothing to do on disk, in links or in side files.
  if (new_full == *old_full) return Relocated::new_at(old_rel);

  // Where the file system ignores letter case, "work" and "Work" lead to the same entry. Without
  // this test, changing only the case would be reported as a collision with the folder itself.
  const bool respelling = pathtext::same_entry(*old_full, new_full);
  if (!respelling && pathtext::exists_at(new_full)) {
    return std::unexpected(AppError::name_collision(std::string(new_name), location_label(parent)));
  }
  const std::string new_rel = join_rel(parent, new_name);
  const Relocation plan = plan_folder_move(root, old_rel, new_rel);

  if (respelling) {
    // The new name already names this folder, so the no-replace rename would
    // refuse; a plain rename only changes the spelling.
    if (::rename(old_full->c_str(), new_full.c_str()) != 0) {
      return std::unexpected(AppError::io_at(old_rel, IoError::from_errno(errno)));
    }
  } else if (auto moved = move_folder_on_disk(*old_full, new_full, old_rel, new_name,
                                              location_label(parent));
             !moved) {
    return std::unexpected(moved.error());
  }

  std::vector<std::string> failures = relocate_links(root, plan);
  // The folder keeps its parent, so the order needs only the new name. Colours are keyed by whole
  // paths and need both of them, for the folders below as well.
  report("folder-order", "rename", update_order_for_rename(root, old_rel, new_name));
  report("folder-colors", "rename", update_colors_for_path_change(root, old_rel, new_rel));
  return Relocated{new_rel, std::move(failures)};
}

// Keeps the folder's name and changes only its parent: "A" moved to "P" becomes "P/A". As in
// rename_folder, the checks and the plan come first, and nothing after the step on disk can fail
// the call.
Result<Relocated> move_folder(const fs::path& root, std::string_view path,
                              std::string_view destination) {
  auto source = canonical_folder_path(root, path, /*allow_root=*/false);
  if (!source) return std::unexpected(source.error());
  auto target = canonical_folder_path(root, destination, /*allow_root=*/true);
  if (!target) return std::unexpected(target.error());
  const std::string& old_rel = *source;
  const std::string& dest_rel = *target;

  if (is_system_folder(old_rel)) return std::unexpected(AppError::system_folder_protected(old_rel));
  if (is_within(dest_rel, kInbox) || is_within(dest_rel, kArchive) || is_hidden_path(dest_rel)) {
    return refused("folders cannot move into system folders");
  }
  // Covers the folder itself as well as those below it: "A" can go neither into "A" nor into
  // "A/B".
  if (is_within(dest_rel, old_rel)) return refused("a folder cannot move into itself");

  auto old_full = resolve_vault_path(root, old_rel, /*allow_root=*/false);
  if (!old_full) return std::unexpected(old_full.error());
  // Stricter than the test in rename_folder: a source that is missing is refused here too, not
  // only one of another type.
  if (!is_folder_at(*old_full)) return refused("not a folder: " + old_rel);
  auto dest_full = resolve_vault_path(root, dest_rel, /*allow_root=*/true);
  if (!dest_full) return std::unexpected(dest_full.error());
  if (!is_folder_at(*dest_full)) return refused("destination folder does not exist: " + dest_rel);

  const std::optional<std::string_view> raw_name = file_name(old_full->native());
  // The name becomes part of vault-relative paths and messages, which are handled as UTF-8 text.
  if (!raw_name || !is_valid_utf8(*raw_name)) return refused(old_rel);
  const std::string name(*raw_name);

  // Must come before the collision check. Moving "P/A" to "P" would otherwise find the folder
  // itself at the target and report a collision.
  if (parent_of(old_rel) == dest_rel) return Relocated::new_at(old_rel);
  // A nested folder may have a reserved name, but at the root it would stand where a system folder
  // belongs.
  if (dest_rel.empty() && is_reserved_root_name(name)) {
    return std::unexpected(AppError::system_folder_protected(name));
  }
  const std::string new_rel = join_rel(dest_rel, name);
  const fs::path new_full = *dest_full / name;
  if (pathtext::exists_at(new_full)) {
    return std::unexpected(AppError::name_collision(name, location_label(dest_rel)));
  }
  // Has to precede the move, since it reads the notes at their old paths.
  const Relocation plan = plan_folder_move(root, old_rel, new_rel);
  if (auto moved =
          move_folder_on_disk(*old_full, new_full, old_rel, name, location_label(dest_rel));
      !moved) {
    return std::unexpected(moved.error());
  }

  std::vector<std::string> failures = relocate_links(root, plan);
  // Both paths are needed, because the folder leaves one parent and joins another.
  report("folder-order", "move", update_order_for_move(root, old_rel, new_rel));
  report("folder-colors", "move", update_colors_for_path_change(root, old_rel, new_rel));
  return Relocated{new_rel, std::move(failures)};
}

// Moves the folder to the Trash and then drops its side-file entries. No link plan is made, so
// links to the notes inside keep their text.
Result<void> delete_folder(const fs::path& root, std::string_view path, platform::Trash& trash) {
  auto canonical = canonical_folder_path(root, path, /*allow_root=*/false);
  if (!canonical) return std::unexpected(canonical.error());
  const std::string& rel = *canonical;
  if (is_system_folder(rel)) return std::unexpected(AppError::system_folder_protected(rel));
  auto full = resolve_vault_path(root, rel, /*allow_root=*/false);
  if (!full) return std::unexpected(full.error());
  // A missing folder passes this test and is left for the Trash step to deal with.
  if (is_other_than_folder(*full)) return refused("not a folder: " + rel);
  // The Trash is the only way out: a refusal is reported, never replaced by
  // a permanent delete.
  auto trashed = trash.move_to_trash(*full);
  if (!trashed) return std::unexpected(AppError::trash(std::move(trashed.error())));

  // Reached only once the folder is in the Trash, so a refused delete keeps its colours and its
  // place in the order.
  report("folder-colors", "delete", update_colors_for_delete(root, rel));
  report("folder-order", "delete", update_order_for_delete(root, rel));
  return {};
}

}  // namespace velmo::vault
