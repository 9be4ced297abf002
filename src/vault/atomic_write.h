// Atomic file replacement: no file of the vault is ever rewritten in place.
#ifndef VELMO_VAULT_ATOMIC_WRITE_H_
#define VELMO_VAULT_ATOMIC_WRITE_H_

#include <chrono>
#include <filesystem>
#include <string_view>

#include "error/io_error.h"

namespace velmo::vault {

// The hidden temporary sibling of `target`:
// "<folder>/.<name>.<pid>-<n>.velmo-tmp", n a process-wide counter from 0;
// the name is "note" when the target has none or it is not UTF-8, and only
// its start, cut at a whole character, where the whole would pass the
// 255-byte limit of a file name.
std::filesystem::path temp_sibling(const std::filesystem::path& target);

// Creates or truncates `path` with permission bits `mode` (before the umask),
// writes all of `bytes`, flushes them to the storage device and closes it.
IoResult<void> write_synced(const std::filesystem::path& path, std::string_view bytes,
                            unsigned mode = 0666);

// Replaces or creates `target` with `bytes` through a flushed temporary
// sibling, keeping the old file's permissions, carried attributes and
// creation date. On failure the target is untouched and no temporary is left.
IoResult<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// Creates `target` with `bytes`, or fails with IoKind::kAlreadyExists when
// anything is at that path; an existing file is never replaced or truncated.
IoResult<void> write_new(const std::filesystem::path& target, std::string_view bytes);

// Moves the file at `from` to `to` unless something is at `to`: then it
// fails with IoKind::kAlreadyExists and nothing changes. The test and the
// move are one step, so a file that appears meanwhile is never replaced.
IoResult<void> rename_no_replace(const std::filesystem::path& from,
                                 const std::filesystem::path& to);

// Creates the one folder `path` (not its parents; bits 0777 before the
// umask). A real folder (not a symbolic link) already standing there counts
// as made, so two callers making one missing folder at once both succeed;
// anything else there fails with IoKind::kAlreadyExists.
IoResult<void> make_folder(const std::filesystem::path& path);

// Removes temporaries ("." + ... + ".velmo-tmp" regular files) at least
// `max_age` old anywhere below `folder`, hidden folders included, never
// following symbolic links. Never fails.
void remove_stale_temp_files(const std::filesystem::path& folder, std::chrono::seconds max_age);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_ATOMIC_WRITE_H_
