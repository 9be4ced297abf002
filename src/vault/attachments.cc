#include "vault/attachments.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Whether a "/"-separated part of `rel` is hidden, not counting a leading
// ".attachments" or ".archive", which are searched.
bool skipped_as_hidden(std::string_view rel) {
  if (rel.starts_with(".attachments") || rel.starts_with(".archive")) return false;
  return is_hidden_path(rel);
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
  // A folder still to list: its path below the root as on disk, for listing,
  // and as lossy UTF-8, for matching and answering.
  struct Folder {
    std::string raw;
    std::string text;
  };
  std::vector<Folder> stack{{"", ""}};
  std::optional<std::string> best;
  size_t seen = 0;
  while (!stack.empty()) {
    const Folder folder = std::move(stack.back());
    stack.pop_back();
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
      std::string rel = join_rel(folder.text, utf8_lossy(name));
      if (skipped_as_hidden(rel)) continue;
      struct stat st;
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        stack.push_back({join_rel(folder.raw, name), std::move(rel)});
        continue;
      }
      const std::string key = lower_case(rel);
      const bool matches = key == needle || (key.size() > needle.size() && key.ends_with(needle) &&
                                             key[key.size() - needle.size() - 1] == '/');
      if (matches && (!best || rel.size() < best->size())) best = std::move(rel);
    }
    ::closedir(dir);
  }
  return best;
}

}  // namespace velmo::vault
