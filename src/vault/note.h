// Notes on disk: a note file read into the records the front end receives
// (`Note`, `NoteSummary`), a folder's note list, and the operations that
// create, import, write and delete note files.
//
// Every operation takes the vault root (absolute, canonical) and a
// vault-relative path, resolves it safely, and works on the disk alone; no
// state is kept between calls. New files never replace existing ones and
// existing files are only ever replaced atomically.
#ifndef VELMO_VAULT_NOTE_H_
#define VELMO_VAULT_NOTE_H_

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "frontmatter/front_matter.h"
#include "vault/relocate_apply.h"
#include "vault/relocated.h"

namespace velmo::platform {
class Trash;
}

namespace velmo::vault {

// One line of a folder's note list: a `Note` without content, body and hash.
struct NoteSummary {
  std::string path;              // vault-relative
  std::string title;             // see extract_title
  std::string folder;            // the folder argument of the listing, as passed
  std::int64_t created_at = 0;   // seconds since the epoch
  std::int64_t modified_at = 0;  // seconds since the epoch
  std::uint64_t size_bytes = 0;  // length of the whole text in bytes
  std::optional<frontmatter::FrontMatter> metadata;  // none: no usable header

  // {"path","title","folder","createdAt","modifiedAt","sizeBytes","metadata"}
  // in this order; "metadata" is null when absent.
  nlohmann::ordered_json to_json() const;
};

// A note renamed, with what the link rewriting did.
struct NoteRename {
  std::string path;  // vault-relative, afterwards
  Sweep sweep;       // over every note of the vault
};

// A note moved, with the notes whose links were rewritten.
struct NoteMove {
  Relocated relocated;
  std::vector<FileChange> changes;  // sorted by path
};

// Names the notes whose links a move must examine, given the note's old and
// new vault-relative paths before the file moves; none: the whole vault.
using MoveScope = std::function<std::optional<std::set<std::string>>(std::string_view old_path,
                                                                     std::string_view new_path)>;

struct Note {
  std::string path;              // vault-relative, exactly as the caller gave it
  std::string title;             // see extract_title
  std::string content;           // the whole text, frontmatter included
  std::string folder;            // the components before the last one; "" at the root
  std::int64_t created_at = 0;   // seconds since the epoch, see note_timestamps
  std::int64_t modified_at = 0;  // seconds since the epoch
  std::uint64_t size_bytes = 0;  // length of `content` in bytes
  std::string hash;              // content_hash(content)
  std::optional<frontmatter::FrontMatter> metadata;  // none: no usable header
  std::string markdown_content;                      // the body: the text after the header

  // {"path","title","content","folder","createdAt","modifiedAt","sizeBytes",
  //  "hash","metadata","markdownContent"} in this order.
  nlohmann::ordered_json to_json() const;

  // Reads the note at `path`. A path where nothing can be examined is
  // NoteNotFound; a folder, a file that cannot be read, or bytes that are not
  // UTF-8 are IoAt with `path`. Never changes the file.
  static Result<Note> read(const std::filesystem::path& root, std::string_view path);

  // The note at `path` just written whole with `text`: read back as read()
  // does, or, when that fails (a disk failing after the write), made from
  // `text` with the file's times from stat (now, when stat fails too). The
  // write stands either way, so its caller must not report a failure.
  static Note after_write(const std::filesystem::path& root, std::string_view path,
                          std::string text);

  // The notes directly inside `folder` ("" is the root): regular "*.md" files
  // (lower-case extension; symbolic links are not followed), without the
  // root's AGENTS.md and without files whose names or texts are not UTF-8. "Inbox" (exactly)
  // sorts newest first by creation time, every other folder by lower-cased
  // path; ties keep the listing order. A missing folder gives an empty list.
  static Result<std::vector<NoteSummary>> list_in_folder(const std::filesystem::path& root,
                                                         std::string_view folder);

  // Creates a note in `folder` ("" is the root) named by the local time,
  // "YYYY-MM-DD-HHMMSS.md", or with "-2" ... "-10000" before ".md" when taken,
  // holding `content` stamped with its creation time. Returns its path.
  // A missing folder is IoAt with `folder` ("Not found").
  static Result<std::string> create(const std::filesystem::path& root, std::string_view folder,
                                    std::string_view content);

  // Adds a Markdown file named `file_name` (validate_new_name, "note name")
  // to the existing `folder`, or
  // "<stem> (n).md" (n = 1 ... 9999) when taken, holding `content` stamped as
  // a new note. The ".md" ending may be in any case and is stored in lower
  // case, so the note shows in listings. Returns the stored path.
  static Result<std::string> import(const std::filesystem::path& root, std::string_view folder,
                                    std::string_view file_name, std::string_view content);

  // Stores `content` as the note at `path`, creating the folders above it.
  // An existing header is kept unless `body_only` is false and `content`
  // has a header of its own; a note whose first line ends in CR LF is
  // written with CR LF throughout. A missing note is written as a new one.
  // A file that exists but cannot be read as UTF-8 text is never replaced:
  // that is IoAt with `path`. Returns the text now in the file.
  static Result<std::string> write_inner(const std::filesystem::path& root, std::string_view path,
                                  std::string_view content, bool body_only);

  // Moves the note at `path` to `trash`. A missing note is NoteNotFound; a
  // refusal of the Trash is AppError::Trash, and the note then stays put.
  static Result<void> delete_note(const std::filesystem::path& root, std::string_view path,
                                  platform::Trash& trash);

  // Renames the note at `old_path` within its folder to `new_name` (".md"
  // added unless it ends in ".md" in any case) and rewrites the links of
  // every note of the vault; image links are left alone. Refused with
  // InvalidPath: a name with "/" or "\", an empty name, "." or "..", a
  // control character (validate_new_name), a name
  // holding "[[", "]]", "|", "#" or "^", a name empty or starting with "."
  // without its ".md". A missing note is NoteNotFound; a taken name is
  // NameCollision with the file name and the folder ("vault root" at the
  // root), and is never replaced. Renaming to its own name does nothing; a
  // name that is another spelling of the same file renames it without
  // rewriting links. Every refusal leaves the vault unchanged; once the file
  // has moved the rename succeeds, and notes whose links could not be
  // rewritten come back in the failures.
  static Result<NoteRename> rename_file_with_changes(const std::filesystem::path& root,
                                                     std::string_view old_path,
                                                     std::string_view new_name);

  // rename_file_with_changes with the changed texts dropped.
  static Result<Relocated> rename_file(const std::filesystem::path& root, std::string_view old_path,
                                       std::string_view new_name);

  // Moves the note at `path` into the folder `destination` ("" is the root;
  // created with its parents when missing) under a free name
  // (resolve_filename_collision), and rewrites links, image links included.
  // `scope` is asked with the old and new path before the file moves; the
  // notes it names, and the moved note, are examined, or the whole vault when
  // it names none. Moving into the folder the note is in does nothing and
  // answers `path`. Refused before anything moves: a missing note
  // (NoteNotFound), an invalid destination, a hidden one (InvalidPath).
  static Result<NoteMove> move_note_scoped(const std::filesystem::path& root, std::string_view path,
                                           std::string_view destination, const MoveScope& scope);
};

// The title of a note from its body: the first line that is not blank, with
// outer white space, then its leading "#" characters, then white space again
// removed; the line merely trimmed when nothing would remain; "Untitled" for
// a body without such a line.
std::string extract_title(std::string_view body);

// A note file's own times, as the file system gives them.
struct FileTimes {
  std::optional<std::time_t> created;   // file_meta::created_time
  std::optional<std::time_t> modified;  // the modification time
};

struct NoteTimes {
  std::int64_t created_at = 0;   // seconds since the epoch
  std::int64_t modified_at = 0;  // seconds since the epoch
};

// Creation time: the header's `created_at` when it converts to a time, else
// the file's creation time; modification time: the file's. Times that are
// unavailable or before the epoch are 0.
NoteTimes note_timestamps(const FileTimes& file,
                          const std::optional<frontmatter::FrontMatter>& metadata);

// A name that is free in the absolute `folder`: `name` itself, else
// "<stem> (n).<ext>" (or "<name> (n)" without a ".") for the first free
// n = 1 ... 999. When all are taken it fails (InvalidPath) rather than hand
// back a name that is in use.
Result<std::string> resolve_filename_collision(const std::filesystem::path& folder,
                                               std::string_view name);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_NOTE_H_
