// A note as the vault's index and database see it: the document of its
// index fields, the values of its notes row, and the pieces both are built
// from (title, code text, times).
#ifndef VELMO_SEARCH_INDEX_NOTE_DOCUMENT_H_
#define VELMO_SEARCH_INDEX_NOTE_DOCUMENT_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "frontmatter/front_matter.h"
#include "search/index/file_stamp.h"
#include "search/schema.h"
#include "search/tasks.h"
#include "skelvan/document/document.h"
#include "skelvan/document/text_buffer_pool.h"
#include "vault/note.h"

namespace skelvan::writer {
class IndexWriter;
}

namespace velmo::search::index {

// The title of a note from its body: the vault layer's one title rule
// (vault::extract_title), so the index, the database and the commands agree.
std::string first_line_or_default(std::string_view body);

// The code of `body` as the Markdown parser (no extensions) sees it: the text
// of each code block, fenced or indented, followed by "\n", and each inline
// code span as a space and its text, in text order.
std::string code_text(std::string_view body);

// What the Markdown parser finds in a note's body for its document and its
// rows: code_text(body) and search::extract_tasks_from_content(body), each
// left empty when not asked for, from one parse.
struct BodyStructure {
  std::string code;
  std::vector<search::ParsedTask> tasks;
};
BodyStructure body_structure(std::string_view body, bool with_tasks, bool with_code);

// The last component of `path` without its extension; "Untitled" when there
// is none.
std::string_view file_stem(std::string_view path);

// The values of a note's row in the notes table, but its hash.
struct NoteRowMeta {
  std::string title;
  int64_t created_at = 0;   // seconds since the epoch
  int64_t modified_at = 0;  // seconds since the epoch
  uint64_t size_bytes = 0;  // of the whole text
};

// The row of the note at `path` (vault-relative) holding `text`. A path that
// does not resolve, or a file whose metadata cannot be read, gives 0 for
// both times unless the header names the creation time.
NoteRowMeta note_row_meta(const std::filesystem::path& root, std::string_view path,
                          std::string_view text);

// Builds the document of the note at `path` holding `text` and adds it to
// `writer`. The path must resolve under `root` (its error) and the file's
// metadata must be readable (AppError::Io); a refused add is
// "add_document: {engine's error}".
Result<void> add_doc_for_path(skelvan::writer::IndexWriter& writer, const SearchSchema& schema,
                              const std::filesystem::path& root, std::string_view path,
                              std::string_view text);

// ---- The pieces, for the indexer task, which reads each note once ----

// A note file read once: its text and, from the same open file, its stamp
// and its times.
struct NoteFile {
  std::string text;
  FileStamp stamp;
  vault::FileTimes times;
};

// Reads the note at the absolute `file` (a symbolic link followed) as UTF-8
// text; the system's error, or not_utf8_error().
IoResult<NoteFile> read_note_file(const std::filesystem::path& file);

// A vault's root folder held open while a scan reads its notes. Without an
// open folder (it cannot be opened) reads go through its path.
class VaultRoot {
 public:
  explicit VaultRoot(std::filesystem::path path);
  VaultRoot(const VaultRoot&) = delete;
  VaultRoot& operator=(const VaultRoot&) = delete;
  ~VaultRoot();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  std::filesystem::path path_;  // absolute
  int fd_;                      // O_PATH descriptor of path_, or -1
};

// Reads the note at the vault-relative `path` under `root` as read_note_file
// does, refusing it (ELOOP) when a symbolic link stands anywhere on its way
// and (EINVAL) when `path` is not plain: absolute, or with an empty,
// "." or ".." component, or a NUL. What vault::resolve_vault_path followed
// by read_note_file would read, in one lookup of the path. With `buffers`,
// the text is read into a buffer taken from them.
IoResult<NoteFile> read_note_beneath(const VaultRoot& root, std::string_view path,
                                     skelvan::document::TextBufferPool* buffers = nullptr);

// The document of the note at `path`: its text of `size_bytes` bytes split
// by `parsed`, with its times and content hash, its fields in the index's
// order. Pass `parsed` as an rvalue when it is no longer needed: its body
// then becomes one of the document's two copies of it.
skelvan::document::SkelvanDocument note_document(const SearchSchema& schema, std::string_view path,
                                                 uint64_t size_bytes,
                                                 frontmatter::ParsedContent parsed,
                                                 const vault::NoteTimes& times,
                                                 std::string_view hash);

// The same document from the body's `code` text (code_text of its body) found
// beforehand, by a parse that also read the body's tasks. With `buffers`,
// the body's copy is made in a buffer taken from them.
skelvan::document::SkelvanDocument note_document(
    const SearchSchema& schema, std::string_view path, uint64_t size_bytes,
    frontmatter::ParsedContent parsed, std::string code, const vault::NoteTimes& times,
    std::string_view hash, skelvan::document::TextBufferPool* buffers = nullptr);

}  // namespace velmo::search::index

#endif  // VELMO_SEARCH_INDEX_NOTE_DOCUMENT_H_
