#include "vault/note_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <system_error>

#include "error/diagnostics.h"
#include "error/io_error.h"
#include "vault/path_parts.h"
#include "vault/paths.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;

enum class EntryKind { kFile, kFolder, kOther };

// The kind of the entry `name` of the folder open on `folder_fd`, from the
// listing's type where it gives one (not every file system does). Symbolic
// links are kOther: never followed.
EntryKind kind_of(int folder_fd, const char* name, unsigned char listed_type) {
  if (listed_type == DT_UNKNOWN) {
    struct stat status;
    if (::fstatat(folder_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kOther;
    return S_ISREG(status.st_mode)   ? EntryKind::kFile
           : S_ISDIR(status.st_mode) ? EntryKind::kFolder
                                     : EntryKind::kOther;
  }
  return listed_type == DT_REG   ? EntryKind::kFile
         : listed_type == DT_DIR ? EntryKind::kFolder
                                 : EntryKind::kOther;
}

// `bytes` as a vault path: itself when well-formed, the usual case, which
// costs no second copy.
std::string path_text(std::string_view bytes) {
  return is_valid_utf8(bytes) ? std::string(bytes) : utf8_lossy(bytes);
}

// The folders below the root are listed with the system's own calls, each
// opened from its parent's descriptor: the library's directory iterator
// made a path object and copies per entry, and a vault of 100,000 notes
// took up to twice as long to list, at the start of a full scan, before
// anything else can begin.
class Walker {
 public:
  Walker(const std::string& root, VaultWalk& out) : root_(root), out_(out) {}

  // Takes the entry `name` of the folder being listed (the root when
  // `folder_fd` is -1): a note is added, a folder walked.
  void visit(int folder_fd, std::string_view name, EntryKind kind) {
    if (kind == EntryKind::kFile) {
      if (extension(name) != "md") return;
      std::string rel = path_text(raw_rel(name));
      if (is_indexable(rel)) out_.notes.push_back(std::move(rel));
    } else if (kind == EntryKind::kFolder) {
      std::string rel = path_text(raw_rel(name));
      if (is_indexable(rel)) walk_folder(folder_fd, name, std::move(rel));
    }
  }

 private:
  std::string raw_rel(std::string_view name) const {
    std::string rel = folder_;
    rel.append(name);
    return rel;
  }

  std::string absolute(std::string_view name) const {
    std::string path = root_;
    if (!path.ends_with('/')) path.push_back('/');
    return path + raw_rel(name);
  }

  void walk_folder(int parent_fd, std::string_view name, std::string rel) {
    const std::string name_text(name);
    int fd = -1;
    // Past the longest path the system takes, a folder is unreadable, as a
    // listing by its full path found it: this bounds the walk's depth.
    if (root_.size() + folder_.size() + name.size() + 1 >= PATH_MAX) {
      errno = ENAMETOOLONG;
    } else {
      constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      fd = parent_fd < 0 ? ::open(absolute(name).c_str(), kFlags)
                         : ::openat(parent_fd, name_text.c_str(), kFlags);
    }
    DIR* folder = fd < 0 ? nullptr : ::fdopendir(fd);
    if (folder == nullptr) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      diag("indexer", "skipping " + absolute(name) + ": " + IoError::from_errno(error).text());
      out_.unreadable_folders.push_back(std::move(rel));
      return;
    }
    const size_t folder_size = folder_.size();
    folder_.append(name);
    folder_.push_back('/');
    // A listing that fails part way ends there, as the directory iterator's did.
    while (const dirent* entry = ::readdir(folder)) {
      const std::string_view entry_name = entry->d_name;
      if (entry_name == "." || entry_name == "..") continue;
      visit(::dirfd(folder), entry_name, kind_of(::dirfd(folder), entry->d_name, entry->d_type));
    }
    ::closedir(folder);
    folder_.resize(folder_size);
  }

  const std::string& root_;
  VaultWalk& out_;
  std::string folder_;  // the folder being listed, relative to the root, raw bytes, ending in "/"
};

}  // namespace

void walk_dir(const fs::path& root, fs::directory_iterator listing, VaultWalk& out) {
  Walker walker(root.native(), out);
  std::error_code ec;
  for (auto it = std::move(listing); it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    // The listing gives most entries' types; symbolic links are passed over
    // without being followed.
    const bool link = entry.is_symlink(ec);
    if (ec || link) {
      ec.clear();
      continue;
    }
    const EntryKind kind = entry.is_regular_file(ec) ? EntryKind::kFile
                           : entry.is_directory(ec)  ? EntryKind::kFolder
                                                     : EntryKind::kOther;
    if (ec) {
      ec.clear();
      continue;
    }
    walker.visit(-1, entry.path().filename().native(), kind);
  }
}

std::vector<std::string> list_note_paths(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator listing(root, ec);
  if (ec) return {};
  VaultWalk out;
  walk_dir(root, std::move(listing), out);
  return std::move(out.notes);
}

}  // namespace velmo::vault
