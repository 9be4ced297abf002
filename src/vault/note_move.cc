// Renaming and moving a note: the checks, the move on disk under a name
// that is free at that instant, and the link rewriting of relocate_apply.h.
#include <fmt/core.h>
#include <sys/stat.h>

#include <array>
#include <system_error>

#include "frontmatter/unicode_space.h"
#include "pathtext/path_text.h"
#include "vault/atomic_write.h"
#include "vault/link_grammar.h"
#include "vault/link_key.h"
#include "vault/note.h"
#include "vault/note_files.h"
#include "vault/path_parts.h"
#include "vault/paths.h"
#include "vault/relocate.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;

// Sequences that would end a wiki link early or turn part of it into a
// heading, alias or block reference; checked in this order.
constexpr std::array<std::string_view, 5> kLinkBreakers = {"[[", "]]", "|", "#", "^"};

// The folder a collision is reported in: the folder path, or the words the
// user reads for the top of the vault.
std::string folder_for_message(std::string_view folder) {
  return folder.empty() ? "vault root" : std::string(folder);
}

// Whether `path` is a note file that can be renamed or moved: something that
// is there and is a regular file (a folder is not a note).
bool is_note_file(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<void> check_new_name(std::string_view new_name) {
  if (new_name.find_first_of("/\\") != std::string_view::npos) {
    return std::unexpected(
        AppError::invalid_path("note names cannot contain slashes: " + std::string(new_name)));
  }
  if (auto valid = validate_new_name(new_name, "note name"); !valid) return valid;
  for (std::string_view breaker : kLinkBreakers) {
    if (new_name.find(breaker) != std::string_view::npos) {
      return std::unexpected(AppError::invalid_path(fmt::format(
          "note names can't contain \"{}\" \u2014 links to the note would break", breaker)));
    }
  }
  return {};
}

// Moves the file, refusing to replace anything that appeared since the
// caller looked: a taken name is a collision, any other failure is tied to
// the note's old path.
Result<void> move_file(const fs::path& from, const fs::path& to, std::string_view old_rel,
                       std::string_view file_name, std::string_view folder) {
  auto moved = rename_no_replace(from, to);
  if (moved) return {};
  if (moved.error().kind() == IoKind::kAlreadyExists) {
    return std::unexpected(
        AppError::name_collision(std::string(file_name), folder_for_message(folder)));
  }
  return std::unexpected(AppError::io_at(std::string(old_rel), moved.error()));
}

}  // namespace

Result<NoteRename> Note::rename_file_with_changes(const fs::path& root, std::string_view old_path,
                                                  std::string_view new_name) {
  if (auto valid = check_new_name(new_name); !valid) return std::unexpected(valid.error());
  auto old_full = resolve_vault_path(root, old_path, /*allow_root=*/false);
  if (!old_full) return std::unexpected(old_full.error());
  if (!is_note_file(*old_full)) {
    return std::unexpected(AppError::note_not_found(std::string(old_path)));
  }
  const std::string old_rel = normal_rel(old_path);
  const std::string folder = std::string(parent_of(old_rel));

  const std::string_view stem = strip_md_extension(new_name);
  if (frontmatter::trim(stem).empty() || stem.starts_with('.')) {
    return std::unexpected(AppError::invalid_path("note names can't be empty or start with a dot"));
  }
  const std::string file_name = std::string(stem) + ".md";
  const std::string new_rel = join_rel(folder, file_name);
  auto new_full = resolve_vault_path(root, new_rel, /*allow_root=*/false);
  if (!new_full) return std::unexpected(new_full.error());

  if (*old_full == *new_full) return NoteRename{new_rel, {}};

  // Two spellings of one file, on a file system that ignores letter case:
  // the file only takes the new spelling, and every link still finds it.
  std::error_code old_ec, new_ec;
  const fs::path old_canonical = fs::canonical(*old_full, old_ec);
  const fs::path new_canonical = fs::canonical(*new_full, new_ec);
  if (!old_ec && !new_ec && old_canonical == new_canonical) {
    if (::rename(old_full->c_str(), new_full->c_str()) != 0) {
      return std::unexpected(AppError::io_at(old_rel, IoError::from_errno(errno)));
    }
    return NoteRename{new_rel, {}};
  }

  if (pathtext::exists_at(*new_full)) {
    return std::unexpected(AppError::name_collision(file_name, folder_for_message(folder)));
  }
  const std::vector<std::string> notes = list_note_paths(root);
  const Relocation plan = Relocation::of_note(notes, old_rel, new_rel);
  if (auto moved = move_file(*old_full, *new_full, old_rel, file_name, folder); !moved) {
    return std::unexpected(moved.error());
  }
  return NoteRename{new_rel, relocate_links_in(root, plan)};
}

Result<Relocated> Note::rename_file(const fs::path& root, std::string_view old_path,
                                    std::string_view new_name) {
  auto renamed = rename_file_with_changes(root, old_path, new_name);
  if (!renamed) return std::unexpected(renamed.error());
  return Relocated{std::move(renamed->path), std::move(renamed->sweep.failures)};
}

Result<NoteMove> Note::move_note_scoped(const fs::path& root, std::string_view path,
                                        std::string_view destination, const MoveScope& scope) {
  auto old_full = resolve_vault_path(root, path, /*allow_root=*/false);
  if (!old_full) return std::unexpected(old_full.error());
  if (!is_note_file(*old_full)) return std::unexpected(AppError::note_not_found(std::string(path)));
  const std::optional<std::string_view> raw_name = file_name(path);
  if (!raw_name) return std::unexpected(AppError::invalid_path(std::string(path)));
  const std::string name = utf8_lossy(*raw_name);

  auto folder = canonical_folder_path(root, destination, /*allow_root=*/true);
  if (!folder) return std::unexpected(folder.error());
  if (is_hidden_path(*folder)) {
    return std::unexpected(
        AppError::invalid_path("notes can't be moved into hidden folders: " + *folder));
  }
  auto folder_full = resolve_vault_path(root, *folder, /*allow_root=*/true);
  if (!folder_full) return std::unexpected(folder_full.error());
  if (old_full->parent_path() == *folder_full) {
    return NoteMove{Relocated::new_at(std::string(path)), {}};
  }

  std::error_code ec;
  fs::create_directories(*folder_full, ec);
  if (ec) return std::unexpected(AppError::io_at(*folder, IoError::from_errno(ec.value())));
  auto free_name = resolve_filename_collision(*folder_full, name);
  if (!free_name) return std::unexpected(free_name.error());
  const std::string new_rel = join_rel(*folder, *free_name);
  auto new_full = resolve_vault_path(root, new_rel, /*allow_root=*/false);
  if (!new_full) return std::unexpected(new_full.error());

  const std::string old_rel = normal_rel(path);
  const std::vector<std::string> notes = list_note_paths(root);
  const Relocation plan = Relocation::of_note(notes, old_rel, new_rel).with_files(root);

  std::optional<std::set<std::string>> examined;
  if (scope) {
    if (std::optional<std::set<std::string>> named = scope(old_rel, new_rel)) {
      examined.emplace();
      examined->insert(new_rel);
      for (const std::string& p : *named) examined->insert(p == old_rel ? new_rel : p);
    }
  }

  if (auto moved = move_file(*old_full, *new_full, old_rel, *free_name, *folder); !moved) {
    return std::unexpected(moved.error());
  }
  Sweep sweep = examined ? relocate_links_in(root, plan, *examined) : relocate_links_in(root, plan);
  return NoteMove{Relocated{new_rel, std::move(sweep.failures)}, std::move(sweep.changes)};
}

}  // namespace velmo::vault
