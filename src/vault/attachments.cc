#include "vault/attachments.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "pathtext/path_text.h"
#include "vault/atomic_write.h"
#include "vault/link_key.h"
#include "vault/path_parts.h"
#include "vault/paths.h"

namespace velmo::vault {
namespace {

constexpr std::string_view kAttachments = ".attachments";
constexpr size_t kMaxEntriesSeen = 200'000;

AppError attachments_error(int error) {
  return AppError::io_at(std::string(kAttachments), IoError::from_errno(error));
}

// Only the suggested name's extension is kept. One holding a control
// character, which a percent-decoded name can carry ("%00", "%0A"), becomes
// "bin": a NUL would cut the file's name short of the path answered, and no
// name this system makes holds a control character.
std::string attachment_extension(std::string_view file_name) {
  const auto last = vault::file_name(file_name);
  if (!last) return "bin";
  const auto ext = extension(*last);
  if (!ext || !is_valid_utf8(*ext) || pathtext::has_control_character(*ext)) return "bin";
  return lower_case(*ext);
}

uint64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

bool write_and_sync(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ::fsync(fd) == 0;
}

// Whether the entry is a folder to descend into (true), another entry, a
// symbolic link included, which is never followed (false), or none when its
// type cannot be read. The listing gives the type where the file system
// records it; otherwise the entry itself is looked at.
std::optional<bool> is_folder(DIR* dir, const struct dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st;
  if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return S_ISDIR(st.st_mode);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether `name`, lower-cased as lower_case does, is `wanted` (lower case).
bool name_matches(std::string_view name, std::string_view wanted) {
  if (!is_ascii(name)) return lower_case(utf8_lossy(name)) == wanted;
  if (name.size() != wanted.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : name[i];
    if (lower != wanted[i]) return false;
  }
  return true;
}

// Whether the lower-cased path `key` is `needle` or ends with "/" + `needle`.
bool path_matches(std::string_view key, std::string_view needle) {
  return key == needle || (key.size() > needle.size() && key.ends_with(needle) &&
                           key[key.size() - needle.size() - 1] == '/');
}

}  // namespace

Result<std::string> save_attachment(const std::filesystem::path& root, std::string_view file_name,
                                    std::string_view bytes) {
  auto folder = resolve_vault_path(root, kAttachments, false);
  if (!folder) return std::unexpected(folder.error());
  struct stat st;
  if (::stat(folder->c_str(), &st) != 0) {
    // Another paste may make the folder meanwhile; that is no failure.
    if (auto made = make_folder(*folder); !made) {
      return std::unexpected(AppError::io_at(std::string(kAttachments), std::move(made.error())));
    }
  }
  const std::string ext = attachment_extension(file_name);
  const uint64_t millis = now_millis();
  for (uint64_t counter = 0;; ++counter) {
    const std::string name = counter == 0 ? fmt::format("{}.{}", millis, ext)
                                          : fmt::format("{}-{}.{}", millis, counter, ext);
    const auto path = *folder / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(attachments_error(errno));
    }
    const bool ok = write_and_sync(fd, bytes);
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed) {
      ::unlink(path.c_str());
      return std::unexpected(attachments_error(ok ? errno : write_error));
    }
    return std::string(kAttachments) + "/" + name;
  }
}

std::optional<std::string> find_file_named(const std::filesystem::path& root,
                                           std::string_view needle) {
  // Every match's own name, lower-cased, is the needle's last part: that
  // cheap test (no allocation for an ASCII name) comes first, and only a
  // file that passes it has its whole path built and lower-cased.
  const std::string_view wanted_name = pathtext::last_component(needle);
  const bool needle_is_name = wanted_name.size() == needle.size();
  // A folder still to list: its path below the root as on disk, for
  // listing, and as lossy UTF-8, for matching and answering; whether its
  // path begins with ".attachments" or ".archive", so hidden entries in it
  // are searched too.
  struct Folder {
    std::string raw;
    std::string text;
    bool hidden_searched;
  };
  std::vector<Folder> stack{{"", "", false}};
  std::optional<std::string> best;
  size_t seen = 0;
  while (!stack.empty()) {
    const Folder folder = std::move(stack.back());
    stack.pop_back();
    // Every path in a folder below the root is longer than its own by at
    // least "/" and one byte: a folder that cannot hold a shorter match
    // than the best one is not listed.
    if (best && !folder.raw.empty() && folder.text.size() + 2 >= best->size()) continue;
    const auto abs = folder.raw.empty() ? root : root / folder.raw;
    DIR* dir = ::opendir(abs.c_str());
    if (dir == nullptr) continue;
    while (struct dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (++seen > kMaxEntriesSeen) {
        ::closedir(dir);
        return best;
      }
      // A folder that was listed has no hidden part in its path, or begins
      // with a searched hidden folder: only the entry's own name decides.
      const bool searched_at_root =
          folder.raw.empty() && (name.starts_with(".attachments") || name.starts_with(".archive"));
      const bool hidden_searched = folder.hidden_searched || searched_at_root;
      if (!hidden_searched && name.starts_with('.')) continue;
      const std::optional<bool> folder_entry = is_folder(dir, *entry);
      if (!folder_entry) continue;
      if (*folder_entry) {
        stack.push_back(
            {join_rel(folder.raw, name), join_rel(folder.text, utf8_lossy(name)), hidden_searched});
        continue;
      }
      if (!name_matches(name, wanted_name)) continue;
      std::string rel = join_rel(folder.text, utf8_lossy(name));
      if (best && rel.size() >= best->size()) continue;
      if (needle_is_name || path_matches(lower_case(rel), needle)) best = std::move(rel);
    }
    ::closedir(dir);
  }
  return best;
}

}  // namespace velmo::vault
