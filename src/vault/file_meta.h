// Metadata that follows a file when it is replaced: permission bits, the
// user-visible extended attributes (tags, comment, where-from) and the
// creation date, which Linux keeps in "user.velmo.created".
#ifndef VELMO_VAULT_FILE_META_H_
#define VELMO_VAULT_FILE_META_H_

#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace velmo::vault::file_meta {

// The attributes carried over, in this order.
inline constexpr std::string_view kCarriedAttributes[] = {
    "user.xdg.tags",
    "user.xdg.comment",
    "user.xdg.origin.url",
    "user.xdg.referrer.url",
};

// The attribute that records a file's creation time in decimal seconds since
// the epoch, since Linux cannot set a file's birth time.
inline constexpr std::string_view kCreatedAttribute = "user.velmo.created";

// Copies permission bits, the carried attributes and the creation date from
// `source` to `destination`. Never fails: a missing source does nothing, and
// other problems become "[save]" diagnostics.
void carry_over(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies each named attribute that `source` has onto `destination`.
void copy_xattrs(const std::filesystem::path& source, const std::filesystem::path& destination,
                 std::span<const std::string_view> names);

// Records `created` (seconds since the epoch) as the creation date of `path`.
// Times before the epoch are ignored; a file system without extended
// attributes is skipped silently.
void set_created(const std::filesystem::path& path, std::time_t created);

// The creation time of `path`: the recorded attribute, else the birth time.
std::optional<std::time_t> created_time(const std::filesystem::path& path);

// The creation time of the open file `fd`, by the same rule.
std::optional<std::time_t> created_time(int fd);

// The same, for a file whose birth time (none when the file system keeps
// none) the caller has already read with the rest of its metadata: only the
// attribute is read, which saves a reader of many files a call per file.
std::optional<std::time_t> created_time(int fd, std::optional<std::time_t> birth);

}  // namespace velmo::vault::file_meta

#endif  // VELMO_VAULT_FILE_META_H_
