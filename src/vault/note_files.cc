#include "vault/note_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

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

// Every folder is listed with the system's own calls, each opened from its
// parent's descriptor: the library's directory iterator made a path object
// and copies per entry, and a vault of 100,000 notes took up to twice as
// long to list, at the start of a full scan, before anything else can begin.
class Walker {
 public:
  Walker(const std::string& root, VaultWalk& out) : root_(root), out_(out) {}

  // Lists the folder open on `fd` (closed here), whose path relative to the
  // root is folder_, and everything below it; false, with errno, when it
  // cannot be listed.
  bool walk_folder(int fd) {
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    // A listing that fails part way ends there, as the directory iterator's did.
    while (const dirent* entry = ::readdir(folder)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      visit(::dirfd(folder), name, kind_of(::dirfd(folder), name, entry->d_type));
    }
    ::closedir(folder);
    return true;
  }

 private:
  // Takes the entry `name` of the folder open on `folder_fd`: a note is
  // added, a folder walked.
  void visit(int folder_fd, const char* name, EntryKind kind) {
    if (kind == EntryKind::kOther) return;
    if (kind == EntryKind::kFile && extension(name) != "md") return;
    std::string rel = folder_ + name;
    // A name that is not UTF-8 has no vault path that leads back to it: its
    // replacement text would name another file, or none.
    if (!is_valid_utf8(name)) {
      rel = utf8_lossy(rel);
      if (is_indexable(rel)) out_.ill_named.push_back(std::move(rel));
      return;
    }
    if (!is_indexable(rel)) return;
    if (kind == EntryKind::kFile) {
      out_.notes.push_back(std::move(rel));
    } else {
      enter(folder_fd, name, std::move(rel));
    }
  }

  // Walks the folder `name` of the folder open on `parent_fd`, or reports
  // it unreadable.
  void enter(int parent_fd, const char* name, std::string rel) {
    const size_t folder_size = folder_.size();
    bool listed = false;
    // Past the longest path the system takes, a folder is unreadable, as a
    // listing by its full path found it: this bounds the walk's depth.
    if (root_.size() + folder_size + std::strlen(name) + 1 >= PATH_MAX) {
      errno = ENAMETOOLONG;
    } else if (const int fd =
                   ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
               fd >= 0) {
      folder_.append(name);
      folder_.push_back('/');
      listed = walk_folder(fd);
      folder_.resize(folder_size);
    }
    if (listed) return;
    const int error = errno;
    std::string path = root_;
    if (!path.ends_with('/')) path.push_back('/');
    diag("indexer", "skipping " + path + folder_ + name + ": " + IoError::from_errno(error).text());
    out_.unreadable_folders.push_back(std::move(rel));
  }

  const std::string& root_;
  VaultWalk& out_;
  // The folder being listed, relative to the root, in raw bytes: "" or
  // ending in "/".
  std::string folder_;
};

}  // namespace

IoResult<void> walk_dir(const fs::path& root, VaultWalk& out) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || !Walker(root.native(), out).walk_folder(fd)) return last_io_error();
  return {};
}

std::vector<std::string> list_note_paths(const fs::path& root) {
  VaultWalk out;
  if (!walk_dir(root, out)) return {};
  return std::move(out.notes);
}

}  // namespace velmo::vault
