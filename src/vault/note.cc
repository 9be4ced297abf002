/*
 * Turns Markdown files on disk into Note and NoteSummary records, one at a time or for a whole
 * folder. Reading a note and listing a folder both resolve the path against the vault root, read
 * the text through a descriptor and pass it to facts_of, so title, times and header are derived
 * the same way in both. A listing works relative to the open folder and sorts at the end; entries
 * that vanish or cannot be opened or read are left out, while a failing examination of an existing
 * entry fails the whole listing.
 */
#include "vault/note.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>

#include "frontmatter/unicode_space.h"
#include "vault/content_hash.h"
#include "vault/file_meta.h"
#include "vault/link_key.h"
#include "vault/path_parts.h"
#include "vault/paths.h"
#include "vault/text_file.h"

namespace velmo::vault {
namespace {

using nlohmann::ordered_json;

// Closes a descriptor on every path out of a scope.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  // A copy would close the same descriptor number twice, and the second close could hit a file
  // opened in between under that number.
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;  // owned descriptor, or -1
};

// Deleter for a unique_ptr, which does not call it for a null pointer, so a failed opendir needs
// no special case.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Full Unicode lower-casing (root locale) of valid UTF-8 text: the key by
// which a folder's notes are sorted.
std::string lower_case(std::string_view text) {
  std::string out;
  // The input length is a capacity hint for the sink; the result may still be longer, as some
  // characters grow when lower-cased.
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  // On failure the text itself becomes the key, so the note keeps a place in the list, ordered by
  // its own spelling.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

// Drops the nanoseconds, as the records count whole seconds.
std::optional<std::time_t> seconds_of(const struct statx_timestamp& t) {
  return static_cast<std::time_t>(t.tv_sec);
}

// Maps a missing time and one before 1970 to 0 alike: none and -5 both give 0.
int64_t non_negative(std::optional<std::time_t> t) { return t && *t >= 0 ? *t : 0; }

// The vault-relative form of `absolute` below `root`, invalid UTF-8 replaced.
std::string relative_to(const std::filesystem::path& root, const std::string& absolute) {
  std::string_view rest(absolute);
  // Cuts by length without comparing, so `absolute` must lie at or below `root`. With root "/v",
  // "/v/projects" becomes "projects" and "/v" itself becomes "". The min keeps the cut within the
  // string, as remove_prefix past the end is undefined.
  rest.remove_prefix(std::min(root.native().size(), rest.size()));
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return utf8_lossy(rest);
}

// A note without a usable header gives JSON null, not an empty object.
ordered_json metadata_json(const std::optional<frontmatter::FrontMatter>& metadata) {
  if (!metadata) return nullptr;
  return metadata->to_json();
}

// What a note's text and file give for the members a Note and a
// NoteSummary share.
struct NoteFacts {
  std::string title;
  NoteTimes times;
  std::optional<frontmatter::FrontMatter> metadata;
  // Taken over by Note::read; a listing drops it with the rest of the facts.
  std::string body;
};

// `fd` must be the open file that `text` came from, as the creation time is asked of it. `stx`
// supplies only the modification time.
NoteFacts facts_of(std::string_view text, int fd, const struct statx& stx) {
  auto parsed = frontmatter::parse_content(text);
  NoteFacts facts;
  facts.title = extract_title(parsed.body);
  FileTimes file;
  file.modified = seconds_of(stx.stx_mtime);
  // The header's date wins; the file's own creation date is only asked for
  // when the header has none.
  const bool header_has_date =
      parsed.front_matter && frontmatter::created_at_timestamp(*parsed.front_matter);
  if (!header_has_date) file.created = file_meta::created_time(fd);
  facts.times = note_timestamps(file, parsed.front_matter);
  // Moved only after note_timestamps has read the header; moving it earlier would lose the
  // header's date.
  facts.metadata = std::move(parsed.front_matter);
  facts.body = std::move(parsed.body);
  return facts;
}

// The note file `name` in the open folder `dir_fd`, for a listing: none
// when it is to be left out, an error when the listing must fail.
Result<std::optional<NoteSummary>> summarize_entry(int dir_fd, const char* name,
                                                   std::string rel_path, std::string_view folder) {
  // Without following links, a symbolic link reports its own type and is dropped by the
  // regular-file test below.
  struct statx stx;
  if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    // A note removed by another program while the folder is read is simply
    // no longer there; only a file that exists and cannot be examined fails.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(AppError::io(IoError::from_errno(errno)));
  }
  if (!S_ISREG(stx.stx_mode)) return std::nullopt;
  // The entry can be replaced between statx and here: O_NOFOLLOW refuses a symbolic link put in
  // its place, and O_NONBLOCK keeps a FIFO from blocking the listing until a writer appears.
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FdCloser closer(fd);
  auto text = read_text_fd(fd, stx.stx_size);
  if (!text) return std::nullopt;
  NoteFacts facts = facts_of(*text, fd, stx);
  NoteSummary summary;
  summary.path = std::move(rel_path);
  summary.title = std::move(facts.title);
  summary.folder = std::string(folder);
  summary.created_at = facts.times.created_at;
  summary.modified_at = facts.times.modified_at;
  // Counted from the text read rather than taken from stx_size, so it matches the text behind the
  // title and header even if the file changed after statx.
  summary.size_bytes = text->size();
  summary.metadata = std::move(facts.metadata);
  return summary;
}

// Whether the folder entry is a regular file, without following links.
// None when it vanished meanwhile.
Result<std::optional<bool>> is_regular_entry(int dir_fd, const struct dirent& entry) {
  // Some file systems do not report a type in the folder entry; only then is the extra fstatat
  // call needed. A symbolic link is reported as DT_LNK and so gives false.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
  struct stat st;
  if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(AppError::io(IoError::from_errno(errno)));
  }
  return S_ISREG(st.st_mode);
}

void sort_listing(std::vector<NoteSummary>& notes, std::string_view folder) {
  // Compares the folder argument as passed, so "inbox" or "Inbox/" is sorted by path instead.
  if (folder == "Inbox") {
    std::stable_sort(notes.begin(), notes.end(),
                     [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
    return;
  }
  // Each key is computed once; comparing lower-cased UTF-8 bytes orders by
  // code point, with a prefix before its extensions.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(notes.size());
  for (size_t i = 0; i < notes.size(); ++i) keys.emplace_back(lower_case(notes[i].path), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<NoteSummary> sorted;
  sorted.reserve(notes.size());
  // Each index occurs once in `keys`, so no note is moved from twice. Sorting the small pairs
  // first means each whole summary moves only once into its place.
  for (const auto& [key, index] : keys) sorted.push_back(std::move(notes[index]));
  notes = std::move(sorted);
}

}  // namespace

// Skips blank lines and takes the first other one. For "\n## Plan\ntext" the second line has its
// first non-hash at index 2, and the trimmed rest is "Plan". A line of only hashes such as "###"
// has no such index and is returned as it is.
std::string extract_title(std::string_view body) {
  while (!body.empty()) {
    const size_t lf = body.find('\n');
    std::string_view line = body.substr(0, lf);
    // Advances before the blank test, so that `continue` moves on to the next line and the loop
    // ends on a last line without a newline.
    body.remove_prefix(lf == std::string_view::npos ? body.size() : lf + 1);
    const std::string_view trimmed = frontmatter::trim(line);
    if (trimmed.empty()) continue;
    const size_t hashes = trimmed.find_first_not_of('#');
    if (hashes == std::string_view::npos) return std::string(trimmed);
    const std::string_view title = frontmatter::trim(trimmed.substr(hashes));
    return std::string(title.empty() ? trimmed : title);
  }
  return "Untitled";
}

NoteTimes note_timestamps(const FileTimes& file,
                          const std::optional<frontmatter::FrontMatter>& metadata) {
  NoteTimes times;
  std::optional<int64_t> from_header;
  if (metadata) from_header = frontmatter::created_at_timestamp(*metadata);
  times.created_at = from_header ? *from_header : non_negative(file.created);
  times.modified_at = non_negative(file.modified);
  return times;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// members in the output.
ordered_json NoteSummary::to_json() const {
  ordered_json j = ordered_json::object();
  j["path"] = path;
  j["title"] = title;
  j["folder"] = folder;
  j["createdAt"] = created_at;
  j["modifiedAt"] = modified_at;
  j["sizeBytes"] = size_bytes;
  j["metadata"] = metadata_json(metadata);
  return j;
}

ordered_json Note::to_json() const {
  ordered_json j = ordered_json::object();
  j["path"] = path;
  j["title"] = title;
  j["content"] = content;
  j["folder"] = folder;
  j["createdAt"] = created_at;
  j["modifiedAt"] = modified_at;
  j["sizeBytes"] = size_bytes;
  j["hash"] = hash;
  j["metadata"] = metadata_json(metadata);
  // The body goes out twice: inside "content" together with the header, and here alone.
  j["markdownContent"] = markdown_content;
  return j;
}

Result<Note> Note::read(const std::filesystem::path& root, std::string_view path) {
  auto absolute = resolve_vault_path(root, path, false);
  if (!absolute) return std::unexpected(absolute.error());
  struct stat st;
  // Every stat failure counts as a missing note, not just ENOENT. Unlike the listing, stat follows
  // a symbolic link.
  if (::stat(absolute->c_str(), &st) != 0) {
    return std::unexpected(AppError::note_not_found(std::string(path)));
  }
  // Reads errno when called, so it must run directly after the failing system call, before another
  // call can overwrite it.
  const auto failed = [&] {
    return std::unexpected(AppError::io_at(std::string(path), IoError::from_errno(errno)));
  };
  // O_NONBLOCK keeps the open from hanging should the path name a FIFO.
  const int fd = ::open(absolute->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed();
  FdCloser closer(fd);
  auto text = read_text_fd(fd, static_cast<size_t>(st.st_size));
  if (!text) return std::unexpected(AppError::io_at(std::string(path), std::move(text.error())));
  // The times are taken after the read, so they belong to the text read.
  struct statx stx;
  // The empty path with AT_EMPTY_PATH examines the open descriptor, so a file renamed over this
  // path meanwhile cannot lend its times to the text already read.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return failed();

  NoteFacts facts = facts_of(*text, fd, stx);
  Note note;
  note.path = std::string(path);
  note.title = std::move(facts.title);
  // From the components, as the file was found: "Inbox/a.md/" lies in Inbox.
  note.folder = std::string(parent_of(normal_rel(path)));
  note.created_at = facts.times.created_at;
  note.modified_at = facts.times.modified_at;
  note.size_bytes = text->size();
  note.hash = content_hash(*text);
  note.metadata = std::move(facts.metadata);
  note.markdown_content = std::move(facts.body);
  // Moved last, because the size and the hash above are computed from this text.
  note.content = std::move(*text);
  return note;
}

Note Note::after_write(const std::filesystem::path& root, std::string_view path,
                       std::string text) {
  if (auto note = read(root, path)) return std::move(*note);
  auto parsed = frontmatter::parse_content(text);
  FileTimes file;
  struct stat st;
  auto absolute = resolve_vault_path(root, path, false);
  // `st` is read only when both the path resolved and stat succeeded. The creation time stays
  // unset on this fallback path, so created_at is the header's date or else 0.
  file.modified = absolute && ::stat(absolute->c_str(), &st) == 0 ? st.st_mtim.tv_sec
                                                                   : std::time(nullptr);
  const NoteTimes times = note_timestamps(file, parsed.front_matter);
  Note note;
  note.path = std::string(path);
  note.title = extract_title(parsed.body);
  note.folder = std::string(parent_of(normal_rel(path)));
  note.created_at = times.created_at;
  note.modified_at = times.modified_at;
  note.size_bytes = text.size();
  note.hash = content_hash(text);
  note.metadata = std::move(parsed.front_matter);
  note.markdown_content = std::move(parsed.body);
  note.content = std::move(text);
  return note;
}

Result<std::vector<NoteSummary>> Note::list_in_folder(const std::filesystem::path& root,
                                                      std::string_view folder) {
  auto absolute = resolve_vault_path(root, folder, true);
  if (!absolute) return std::unexpected(absolute.error());
  struct stat st;
  // A folder that cannot be examined counts as empty. A path that names a file passes this test
  // and fails in opendir instead, which is an error.
  if (::stat(absolute->c_str(), &st) != 0) return std::vector<NoteSummary>{};
  std::unique_ptr<DIR, DirCloser> dir(::opendir(absolute->c_str()));
  if (!dir)
    return std::unexpected(AppError::io_at(std::string(folder), IoError::from_errno(errno)));
  // Belongs to the stream and is closed with it, so it must not be closed separately.
  const int dir_fd = ::dirfd(dir.get());
  // Note paths are built from the resolved folder, while each summary's `folder` keeps the
  // argument as passed.
  const std::string rel_folder = relative_to(root, absolute->native());

  std::vector<NoteSummary> notes;
  while (true) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on each pass because the calls made for the previous entry may have set it.
    errno = 0;
    const struct dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(AppError::io(IoError::from_errno(errno)));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (extension(name) != "md") continue;
    // Its name in replacement text would lead to another file, or none.
    if (!is_valid_utf8(name)) continue;
    auto regular = is_regular_entry(dir_fd, *entry);
    if (!regular) return std::unexpected(regular.error());
    // An entry that vanished has no value and is skipped like one that is not a regular file.
    if (!regular->value_or(false)) continue;
    std::string rel_path = join_rel(rel_folder, name);
    // Compares the whole relative path, so an AGENTS.md inside a subfolder is listed as a note.
    if (rel_path == "AGENTS.md") continue;
    auto summary = summarize_entry(dir_fd, entry->d_name, std::move(rel_path), folder);
    if (!summary) return std::unexpected(summary.error());
    // The outer result, checked above, carries failures that end the listing; an empty inner value
    // only leaves this entry out.
    if (*summary) notes.push_back(std::move(**summary));
  }
  sort_listing(notes, folder);
  return notes;
}

}  // namespace velmo::vault
