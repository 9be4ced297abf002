/*
 * Joins the comparison, the write and the read back of a note into one step within the process. A
 * save with a base hash goes through check_base first, and an error there ends it before
 * Note::write_inner runs. A tag edit takes no base, because it reads the text it edits under the
 * same lock. Both finish in Note::after_write with the lock still held, unless the tag edit
 * changes nothing.
 */
#include "vault/precondition.h"

#include "frontmatter/tag_edit.h"
#include "frontmatter/tags.h"
#include "vault/atomic_write.h"
#include "vault/content_hash.h"
#include "vault/paths.h"
#include "vault/text_file.h"

namespace velmo::vault::precondition {

// Constant-initialised, so it is usable from any static initialiser too.
std::mutex WRITE_LOCK;

// Takes no lock itself: write_checked calls it with WRITE_LOCK held, and locking a std::mutex
// twice from one thread is undefined behaviour.
Result<void> check_base(const std::filesystem::path& root, std::string_view path,
                        std::string_view base_hash) {
  auto absolute = resolve_vault_path(root, path, false);
  if (!absolute) return std::unexpected(absolute.error());
  auto text = read_text_file(*absolute);
  if (!text) {
    if (text.error().kind() == IoKind::kNotFound) {
      return std::unexpected(AppError::note_gone(std::string(path)));
    }
    return std::unexpected(AppError::io_at(std::string(path), std::move(text.error())));
  }
  std::string hash = content_hash(*text);
  if (hash != base_hash) {
    // The text and hash just compared travel in the error, so the caller can retry against them
    // without a second read.
    return std::unexpected(
        AppError::conflict(std::string(path), std::move(*text), std::move(hash)));
  }
  return {};
}

Result<Note> write_checked(const std::filesystem::path& root, std::string_view path,
                           std::string_view content, bool body_only,
                           std::optional<std::string_view> base_hash) {
  std::lock_guard lock(WRITE_LOCK);
  if (base_hash) {
    if (auto checked = check_base(root, path, *base_hash); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  auto written = Note::write_inner(root, path, content, body_only);
  if (!written) return std::unexpected(std::move(written.error()));
  return Note::after_write(root, path, std::move(*written));
}

Result<Note> set_tags_checked(const std::filesystem::path& root, std::string_view path,
                              std::span<const std::string> tags) {
  std::lock_guard lock(WRITE_LOCK);
  auto note = Note::read(root, path);
  if (!note) return note;
  const auto cleaned = frontmatter::clean_tags(tags);
  auto edited = frontmatter::set_tags(note->content, cleaned);
  if (!edited) return std::unexpected(std::move(edited.error()));
  // Returning the note as read skips the write, so the file keeps its modification time.
  if (*edited == note->content) return note;
  auto absolute = resolve_vault_path(root, path, false);
  if (!absolute) return std::unexpected(absolute.error());
  if (auto written = at_path(write_atomic(*absolute, *edited), path); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return Note::after_write(root, path, std::move(*edited));
}

}  // namespace velmo::vault::precondition
