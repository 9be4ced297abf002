#include "vault/journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

#include "vault/atomic_write.h"
#include "vault/note.h"
#include "vault/paths.h"
#include "vault/precondition.h"
#include "vault/text_file.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kChangedSince =
    " changed since then, so it was left as it is; nothing was undone";

AppError changed_since(std::string_view path) {
  return AppError::generic(std::string(path) + std::string(kChangedSince));
}

// The collision of a file that would return to `from`: its last component
// and the folder before it, or "vault root".
AppError collision_at(std::string_view from) {
  const size_t slash = from.rfind('/');
  if (slash == std::string_view::npos) {
    return AppError::name_collision(std::string(from), "vault root");
  }
  return AppError::name_collision(std::string(from.substr(slash + 1)),
                                  std::string(from.substr(0, slash)));
}

std::optional<struct stat> stat_of(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What lies at a move's old path: nothing, or the moved file itself under
// another spelling of its name (a case-only rename on a file system that
// ignores case), lets the file go back; anything else is in the way.
enum class OldPlace { kFree, kSameFile, kTaken };

OldPlace old_place(const fs::path& from, const fs::path& to) {
  const auto at_from = stat_of(from);
  if (!at_from) return OldPlace::kFree;
  const auto at_to = stat_of(to);
  return at_to && same_file(*at_from, *at_to) ? OldPlace::kSameFile : OldPlace::kTaken;
}

// Pass 1: every rewritten note still holds what the step wrote.
Result<void> check_texts(const fs::path& root, const std::vector<FileChange>& changes) {
  for (const FileChange& change : changes) {
    auto full = resolve_vault_path(root, change.path, /*allow_root=*/false);
    if (!full) return std::unexpected(full.error());
    auto text = read_text_file(*full);
    if (!text) return std::unexpected(AppError::io_at(change.path, text.error()));
    if (*text != change.after) return std::unexpected(changed_since(change.path));
  }
  return {};
}

// Pass 2: every moved file is where it went, and its old place is free.
Result<void> check_moves(const fs::path& root, const std::vector<PathMove>& moves) {
  for (const PathMove& move : moves) {
    auto to = resolve_vault_path(root, move.to, /*allow_root=*/false);
    if (!to) return std::unexpected(to.error());
    if (!stat_of(*to)) return std::unexpected(changed_since(move.to));
    auto from = resolve_vault_path(root, move.from, /*allow_root=*/false);
    if (!from) return std::unexpected(from.error());
    if (old_place(*from, *to) == OldPlace::kTaken) return std::unexpected(collision_at(move.from));
  }
  return {};
}

// Moves the file at `to` back to `from` without replacing anything there
// but the file itself.
Result<void> move_back(const fs::path& to, const fs::path& from, const PathMove& move) {
  if (old_place(from, to) == OldPlace::kSameFile) {
    if (::rename(to.c_str(), from.c_str()) != 0) {
      return std::unexpected(AppError::io_at(move.to, IoError::from_errno(errno)));
    }
    return {};
  }
  auto moved = rename_no_replace(to, from);
  if (moved) return {};
  if (moved.error().kind() == IoKind::kAlreadyExists) {
    return std::unexpected(collision_at(move.from));
  }
  return std::unexpected(AppError::io_at(move.to, moved.error()));
}

}  // namespace

Journal Journal::of_step(std::string_view old_path, std::string_view new_path,
                         std::vector<FileChange> changes) {
  Journal journal;
  if (old_path != new_path) {
    journal.moves_.push_back(PathMove{std::string(old_path), std::string(new_path)});
  }
  for (FileChange& change : changes) journal.record(std::move(change));
  return journal;
}

void Journal::record(FileChange change) {
  auto it = std::find_if(changes_.begin(), changes_.end(),
                         [&](const FileChange& c) { return c.path == change.path; });
  if (it == changes_.end()) {
    changes_.push_back(std::move(change));
    return;
  }
  it->after = std::move(change.after);
  if (it->before == it->after) changes_.erase(it);
}

Result<std::vector<Restored>> Journal::undo(const fs::path& root,
                                            const std::function<void()>& after_checks) const {
  // An editor's save checks its base and writes under this lock: without it
  // a save between these checks and the writes below would be overwritten.
  std::lock_guard lock(precondition::WRITE_LOCK);
  if (auto checked = check_texts(root, changes_); !checked) return std::unexpected(checked.error());
  if (auto checked = check_moves(root, moves_); !checked) return std::unexpected(checked.error());
  if (after_checks) after_checks();

  for (const FileChange& change : changes_) {
    auto full = resolve_vault_path(root, change.path, /*allow_root=*/false);
    if (!full) return std::unexpected(full.error());
    if (auto written = write_atomic(*full, change.before); !written) {
      return std::unexpected(AppError::io_at(change.path, written.error()));
    }
  }

  std::vector<Restored> restored;
  for (auto it = moves_.rbegin(); it != moves_.rend(); ++it) {
    auto to = resolve_vault_path(root, it->to, /*allow_root=*/false);
    if (!to) return std::unexpected(to.error());
    auto from = resolve_vault_path(root, it->from, /*allow_root=*/false);
    if (!from) return std::unexpected(from.error());
    std::error_code ec;
    fs::create_directories(from->parent_path(), ec);
    if (ec) return std::unexpected(AppError::io_at(it->from, IoError::from_errno(ec.value())));
    if (auto moved = move_back(*to, *from, *it); !moved) return std::unexpected(moved.error());
    restored.push_back(Restored{it->to, it->from});
  }
  return restored;
}

Result<JournalledRename> journalled_rename(const fs::path& root, std::string_view path,
                                           std::string_view new_name) {
  auto renamed = Note::rename_file_with_changes(root, path, new_name);
  if (!renamed) return std::unexpected(renamed.error());
  Journal journal =
      Journal::of_step(normal_rel(path), renamed->path, std::move(renamed->sweep.changes));
  return JournalledRename{Relocated{std::move(renamed->path), std::move(renamed->sweep.failures)},
                          std::move(journal)};
}

}  // namespace velmo::vault
