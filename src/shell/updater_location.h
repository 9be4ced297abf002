// Where the running copy lives, and whether it may replace itself there.
// The app is installed as a relocatable folder "Velmo.app" holding
// "Contents/MacOS/velmo" (the executable), "Contents/Resources/" and
// "Contents/Info.plist"; a copy run from anywhere else has no bundle.
#ifndef VELMO_SHELL_UPDATER_LOCATION_H_
#define VELMO_SHELL_UPDATER_LOCATION_H_

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace velmo::shell::updater {

enum class InstallLocation {
  kWritable,            // the bundle and its folder both pass the write test
  kNeedsAdministrator,  // one of them fails it
  kReadOnly,            // no bundle, no parent folder, or a test ended in an error
};

// The write-access test: whether the running user (its effective ids) may
// write to `path`. True or false as the system answers; an error for a path
// with a NUL byte and for a refusal because the file system is read-only.
std::expected<bool, std::string> writable(const std::filesystem::path& path);

// The bundle of the executable at `executable`: the folder three levels
// above it when that folder's name ends in ".app", else none.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

// The running executable's own path (from /proc/self/exe); empty if unknown.
std::filesystem::path running_executable();

// Where `bundle` (none: there is no bundle) stands, worked out afresh.
InstallLocation location_of(const std::optional<std::filesystem::path>& bundle);

}  // namespace velmo::shell::updater

#endif  // VELMO_SHELL_UPDATER_LOCATION_H_
