#include "search/index/note_document.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "search/distill.h"
#include "search/fold.h"
#include "search/markdown_pass.h"
#include "skelvan/writer/index_writer.h"
#include "vault/content_hash.h"
#include "vault/file_meta.h"
#include "vault/paths.h"
#include "vault/text_file.h"

namespace velmo::search::index {
namespace {

namespace doc = skelvan::document;

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

std::optional<std::time_t> whole_seconds(const struct timespec& t) { return t.tv_sec; }

// The tags of a header for the index: normalised, empty ones dropped,
// sorted byte-wise, each once.
std::vector<std::string> index_tags(const std::optional<frontmatter::FrontMatter>& header) {
  std::vector<std::string> tags;
  if (!header || !header->tags) return tags;
  tags.reserve(header->tags->size());
  for (const std::string& tag : *header->tags) {
    std::string normalized = normalize_tag(tag);
    if (!normalized.empty()) tags.push_back(std::move(normalized));
  }
  std::ranges::sort(tags);
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  return tags;
}

// The file's times through its metadata; none when that cannot be read.
std::optional<vault::FileTimes> file_times(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  vault::FileTimes times;
  times.modified = whole_seconds(st.st_mtim);
  times.created = vault::file_meta::created_time(file);
  return times;
}

}  // namespace

std::string first_line_or_default(std::string_view body) { return vault::extract_title(body); }

std::string code_text(std::string_view body) {
  return search::markdown_pass(body, {.code = true}).code;
}

BodyStructure body_structure(std::string_view body, bool with_tasks, bool with_code) {
  search::MarkdownPass pass =
      search::markdown_pass(body, {.task_boxes = with_tasks, .code = with_code});
  return {std::move(pass.code), search::tasks_at_boxes(body, pass.task_boxes)};
}

std::string_view file_stem(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return "Untitled";
  const size_t dot = name.rfind('.');
  // A name whose only dot leads it (".md") is all stem.
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

NoteRowMeta note_row_meta(const std::filesystem::path& root, std::string_view path,
                          std::string_view text) {
  const frontmatter::ParsedContent parsed = frontmatter::parse_content(text);
  vault::FileTimes file;
  if (auto resolved = vault::resolve_vault_path(root, path, false)) {
    if (auto times = file_times(*resolved)) file = *times;
  }
  const vault::NoteTimes times = vault::note_timestamps(file, parsed.front_matter);
  return {first_line_or_default(parsed.body), times.created_at, times.modified_at, text.size()};
}

namespace {

// The note open on `fd` (closed here): its text, and from the same open
// file its stamp and times. One statx gives the size, the modification time
// and the birth time, where an fstat and a second call for the birth time
// cost a call more per note of a scan.
IoResult<NoteFile> read_open_note(int fd, skelvan::document::TextBufferPool* buffers) {
  FdCloser closer{fd};
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  const auto size = static_cast<size_t>(stx.stx_size);
  // The read asks for a byte more than the size, and never less than a page.
  std::string buffer =
      buffers == nullptr ? std::string() : buffers->take(std::max<size_t>(size + 1, 4096));
  auto text = vault::read_text_fd(fd, size, std::move(buffer));
  if (!text) return std::unexpected(std::move(text.error()));
  NoteFile note;
  note.text = std::move(*text);
  note.stamp = {static_cast<uint64_t>(stx.stx_size), static_cast<int64_t>(stx.stx_mtime.tv_sec),
                static_cast<uint32_t>(stx.stx_mtime.tv_nsec)};
  note.times.modified = static_cast<std::time_t>(stx.stx_mtime.tv_sec);
  std::optional<std::time_t> birth;
  if ((stx.stx_mask & STATX_BTIME) != 0) birth = static_cast<std::time_t>(stx.stx_btime.tv_sec);
  note.times.created = vault::file_meta::created_time(fd, birth);
  return note;
}

// Whether `path` is a vault-relative path of plain names: not absolute,
// no empty, "." or ".." component, no NUL.
bool is_plain_relative(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) {
    return false;
  }
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

IoResult<NoteFile> read_note_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  return read_open_note(fd, nullptr);
}

IoResult<NoteFile> read_note_beneath(const VaultRoot& root, std::string_view path,
                                     skelvan::document::TextBufferPool* buffers) {
  if (!is_plain_relative(path)) return std::unexpected(IoError::from_errno(EINVAL));
  if (root.fd() >= 0) {
    // One lookup that refuses a symbolic link anywhere on the way, where a
    // check of each folder on the way would cost a lookup per folder.
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    // The path ended by a NUL on the stack when it fits: a string made for
    // it was an allocation per note of a scan.
    std::array<char, 256> short_rel;
    std::string long_rel;
    const char* rel = nullptr;
    if (path.size() < short_rel.size()) {
      std::memcpy(short_rel.data(), path.data(), path.size());
      short_rel[path.size()] = '\0';
      rel = short_rel.data();
    } else {
      long_rel.assign(path);
      rel = long_rel.c_str();
    }
    const long fd = ::syscall(SYS_openat2, root.fd(), rel, &how, sizeof how);
    if (fd >= 0) return read_open_note(static_cast<int>(fd), buffers);
    // Kernels before 5.6, or a sandbox that refuses the call: the checks
    // below do the same work one step at a time.
    if (errno != ENOSYS && errno != EPERM) return std::unexpected(IoError::from_errno(errno));
  }
  auto resolved = vault::resolve_vault_path(root.path(), path, false);
  if (!resolved) return std::unexpected(IoError::from_errno(ELOOP));
  return read_note_file(*resolved);
}

VaultRoot::VaultRoot(std::filesystem::path path)
    : path_(std::move(path)), fd_(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

VaultRoot::~VaultRoot() {
  if (fd_ >= 0) ::close(fd_);
}

doc::SkelvanDocument note_document(const SearchSchema& schema, std::string_view path,
                                   uint64_t size_bytes, frontmatter::ParsedContent parsed,
                                   const vault::NoteTimes& times, std::string_view hash) {
  std::string code = code_text(parsed.body);
  return note_document(schema, path, size_bytes, std::move(parsed), std::move(code), times, hash);
}

doc::SkelvanDocument note_document(const SearchSchema& schema, std::string_view path,
                                   uint64_t size_bytes, frontmatter::ParsedContent parsed,
                                   std::string code, const vault::NoteTimes& times,
                                   std::string_view hash, doc::TextBufferPool* buffers) {
  const std::string_view body = parsed.body;
  std::string title = first_line_or_default(body);
  std::string summary = extract_summary(body);
  std::string highlights = extract_highlights(body);
  const std::vector<std::string> tags = index_tags(parsed.front_matter);
  const std::string_view folder = vault::parent_of(path);
  const std::vector<std::string> keys = folder_keys(folder);

  doc::SkelvanDocument d;
  d.reserve(15 + 2 * tags.size() + keys.size());
  d.add_text(schema.path, path);
  d.add_text(schema.filename, fold(file_stem(path)));
  d.add_text(schema.title, std::string_view(title));
  const size_t body_value = d.len();
  const size_t body_size = body.size();
  // The body field takes the parsed text itself, and the second field of
  // the body the document's own copy of it: a note's text is copied once
  // into its document, and the document knows the two texts are the same.
  d.add_text(schema.body, std::move(parsed.body));
  d.add_text(schema.code, std::move(code));
  d.add_text(schema.title_raw, std::move(title));
  d.add_text_copy(schema.body_raw, body_value,
                  buffers == nullptr ? std::string() : buffers->take(body_size));
  d.add_text(schema.summary, std::move(summary));
  d.add_text(schema.highlights, std::move(highlights));
  for (const std::string& tag : tags) {
    d.add_field_value(schema.tags, doc::OwnedValue::facet(tag_facet(tag)));
    d.add_text(schema.tags_kw, folded_tag(tag));
  }
  if (tags.empty()) d.add_field_value(schema.tags, doc::OwnedValue::facet(tag_facet("")));
  d.add_field_value(schema.folder, doc::OwnedValue::facet(folder_facet(folder)));
  for (const std::string& key : keys) d.add_text(schema.folder_key, key);
  d.add_i64(schema.modified_at, times.modified_at);
  d.add_i64(schema.created_at, times.created_at);
  d.add_u64(schema.size_bytes, size_bytes);
  d.add_text(schema.hash, hash);
  return d;
}

Result<void> add_doc_for_path(skelvan::writer::IndexWriter& writer, const SearchSchema& schema,
                              const std::filesystem::path& root, std::string_view path,
                              std::string_view text) {
  frontmatter::ParsedContent parsed = frontmatter::parse_content(text);
  auto resolved = vault::resolve_vault_path(root, path, false);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  struct stat st {};
  if (::stat(resolved->c_str(), &st) != 0) {
    return std::unexpected(AppError::io(IoError::from_errno(errno)));
  }
  vault::FileTimes file;
  file.modified = whole_seconds(st.st_mtim);
  file.created = vault::file_meta::created_time(*resolved);
  const vault::NoteTimes times = vault::note_timestamps(file, parsed.front_matter);
  auto added = writer.add_document(note_document(schema, path, text.size(), std::move(parsed),
                                                 times, vault::content_hash(text)));
  if (!added)
    return std::unexpected(AppError::generic("add_document: " + added.error().to_string()));
  return {};
}

}  // namespace velmo::search::index
