// The operations of Note that change files: create, import, write, delete.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "frontmatter/block.h"
#include "frontmatter/new_note.h"
#include "platform/trash.h"
#include "vault/atomic_write.h"
#include "vault/note.h"
#include "vault/paths.h"
#include "vault/text_file.h"

namespace velmo::vault {
namespace {

// The local date and time "YYYY-MM-DD-HHMMSS" that names a new note.
std::string local_time_stem() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d-%H%M%S", &local);
  return std::string(buf, n);
}

// Writes `text` under the first candidate name that is free in `folder`.
// `candidate(i)` gives the i-th name (i from 0) or none past the last. The
// existence test is write_new's own refusal, so a name taken meanwhile by
// another writer is never replaced.
template <class Candidate>
Result<std::string> write_under_free_name(const std::filesystem::path& root,
                                          std::string_view folder, std::string_view text,
                                          Candidate candidate) {
  for (size_t i = 0;; ++i) {
    const std::optional<std::string> name = candidate(i);
    if (!name) break;
    std::string rel = join_rel(folder, *name);
    auto target = resolve_vault_path(root, rel, false);
    if (!target) return std::unexpected(target.error());
    auto written = write_new(*target, text);
    if (written) return rel;
    if (written.error().kind() != IoKind::kAlreadyExists) {
      return std::unexpected(AppError::io_at(std::string(folder), std::move(written.error())));
    }
  }
  return std::unexpected(
      AppError::invalid_path("no free name left for a new note in " + std::string(folder)));
}

// `text` with every line feed preceded by a carriage return, and no carriage
// return doubled where the text already had CR LF.
std::string to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// Whether a note's line ends are CR LF, judged by its first line feed.
bool uses_crlf(std::string_view old_text) {
  const size_t lf = old_text.find('\n');
  return lf != std::string_view::npos && lf > 0 && old_text[lf - 1] == '\r';
}

// The text to store for `content` over an existing note whose text is `old`.
std::string text_over_existing(std::string_view old, std::string_view content, bool body_only) {
  std::string text;
  if (!body_only && frontmatter::header_len(content)) {
    text = std::string(content);
  } else if (auto header = frontmatter::header_len(old)) {
    text.reserve(*header + content.size());
    text.append(old.substr(0, *header));
    text.append(content);
  } else {
    text = std::string(content);
  }
  return uses_crlf(old) ? to_crlf(text) : text;
}

}  // namespace

Result<std::string> Note::create(const std::filesystem::path& root, std::string_view folder,
                                 std::string_view content) {
  const std::string stem = local_time_stem();
  if (auto r = resolve_vault_path(root, folder, true); !r) return std::unexpected(r.error());
  const std::string text = frontmatter::new_note_content(content);
  return write_under_free_name(root, folder, text, [&](size_t i) -> std::optional<std::string> {
    if (i == 0) return stem + ".md";
    const size_t n = i + 1;  // -2, -3, ...
    if (n > 10000) return std::nullopt;
    return stem + "-" + std::to_string(n) + ".md";
  });
}

Result<std::string> Note::import(const std::filesystem::path& root, std::string_view folder,
                                 std::string_view file_name, std::string_view content) {
  if (auto r = validate_new_name(file_name, "note name"); !r) {
    return std::unexpected(r.error());
  }
  const bool markdown = file_name.size() >= 3 &&
                        equals_ignore_ascii_case(file_name.substr(file_name.size() - 3), ".md");
  if (!markdown) {
    return std::unexpected(
        AppError::invalid_path("only Markdown files can be added: " + std::string(file_name)));
  }
  auto absolute = resolve_vault_path(root, folder, true);
  if (!absolute) return std::unexpected(absolute.error());
  struct stat st;
  if (::stat(absolute->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(AppError::invalid_path("no such folder: " + std::string(folder)));
  }
  // Listings take only the lower-case ending, so "x.MD" is stored as "x.md"
  // to keep the imported note visible.
  const std::string stem(file_name.substr(0, file_name.size() - 3));
  const std::string text = frontmatter::new_note_content(content);
  return write_under_free_name(root, folder, text, [&](size_t n) -> std::optional<std::string> {
    if (n == 0) return stem + ".md";
    if (n > 9999) return std::nullopt;
    return stem + " (" + std::to_string(n) + ").md";
  });
}

Result<std::string> Note::write_inner(const std::filesystem::path& root, std::string_view path,
                                      std::string_view content, bool body_only) {
  auto absolute = resolve_vault_path(root, path, false);
  if (!absolute) return std::unexpected(absolute.error());
  std::error_code ec;
  std::filesystem::create_directories(absolute->parent_path(), ec);
  if (ec)
    return std::unexpected(AppError::io_at(std::string(path), IoError::from_errno(ec.value())));

  // A note that does not exist is written as a new one, and through
  // write_new, so a file that appears meanwhile is not overwritten unseen:
  // the loop then reads it and writes over it by the rules for existing notes.
  for (int attempt = 0;; ++attempt) {
    auto old = read_text_file(*absolute);
    if (old) {
      std::string text = text_over_existing(*old, content, body_only);
      if (auto written = at_path(write_atomic(*absolute, text), path); !written) {
        return std::unexpected(std::move(written.error()));
      }
      return text;
    }
    // Only a note that is not there counts as new. One that exists but
    // cannot be read, or is not UTF-8 text, is left alone.
    if (old.error().kind() != IoKind::kNotFound) {
      return std::unexpected(AppError::io_at(std::string(path), std::move(old.error())));
    }
    std::string text = frontmatter::new_note_content(content);
    auto written = write_new(*absolute, text);
    if (written) return text;
    if (written.error().kind() != IoKind::kAlreadyExists || attempt > 0) {
      return std::unexpected(at_path(written, path).error());
    }
  }
}

Result<void> Note::delete_note(const std::filesystem::path& root, std::string_view path,
                               platform::Trash& trash) {
  auto absolute = resolve_vault_path(root, path, false);
  if (!absolute) return std::unexpected(absolute.error());
  struct stat st;
  if (::stat(absolute->c_str(), &st) != 0) {
    return std::unexpected(AppError::note_not_found(std::string(path)));
  }
  // The Trash is the only way out: a refusal is reported, never replaced by
  // a permanent delete.
  auto trashed = trash.move_to_trash(*absolute);
  if (!trashed) return std::unexpected(AppError::trash(std::move(trashed.error())));
  return {};
}

Result<std::string> resolve_filename_collision(const std::filesystem::path& folder,
                                               std::string_view name) {
  const auto free = [&](const std::string& candidate) {
    struct stat st;
    return ::lstat((folder / candidate).c_str(), &st) != 0;
  };
  if (free(std::string(name))) return std::string(name);
  const size_t dot = name.rfind('.');
  const std::string_view before = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view after = dot == std::string_view::npos ? "" : name.substr(dot);
  for (int n = 1; n <= 999; ++n) {
    std::string candidate = std::string(before) + " (" + std::to_string(n) + ")";
    candidate += after;
    if (free(candidate)) return candidate;
  }
  return std::unexpected(AppError::invalid_path("no free name left for " + std::string(name) +
                                                " in " + folder.string()));
}

}  // namespace velmo::vault
