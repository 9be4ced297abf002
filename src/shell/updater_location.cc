/*
 * Works out where the running copy is installed and whether the effective user may replace it.
 * bundle_of turns an executable's path into its bundle, and location_of asks writable about that
 * bundle and its parent folder. The functions share no state, and nothing on disk is changed.
 */
#include "shell/updater_location.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

namespace velmo::shell::updater {

namespace fs = std::filesystem;

std::expected<bool, std::string> writable(const fs::path& path) {
  const std::string& text = path.native();
  // c_str() ends at the first NUL, so without this check the system would answer for a shorter
  // path than the one given.
  if (text.find('\0') != std::string::npos) {
    return std::unexpected("the path holds a NUL byte");
  }
  // AT_EACCESS checks the effective (file-system) ids, as an attempt to
  // write would be checked, not the real ones.
  if (::faccessat(AT_FDCWD, text.c_str(), W_OK, AT_EACCESS) == 0) return true;
  const int error = errno;
  // Other errors, such as ENOENT or EACCES, become a plain false, which location_of reports as
  // kNeedsAdministrator.
  if (error == EROFS) return std::unexpected(std::string(std::strerror(error)));
  return false;
}

std::optional<fs::path> bundle_of(const fs::path& executable) {
  fs::path bundle = executable.parent_path().parent_path().parent_path();
  if (bundle.extension() != ".app") return std::nullopt;
  return bundle;
}

fs::path running_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : path;
}

InstallLocation location_of(const std::optional<fs::path>& bundle) {
  if (!bundle) return InstallLocation::kReadOnly;
  // A quarantined copy run from a randomised read-only place.
  if (bundle->string().contains("/AppTranslocation/")) return InstallLocation::kReadOnly;
  // The parent counts too, because UpdateService::install stages the new copy beside the bundle. A
  // bare "Velmo.app" has an empty parent, and "/" is its own.
  const fs::path parent = bundle->parent_path();
  if (parent.empty() || parent == *bundle) return InstallLocation::kReadOnly;
  auto bundle_writable = writable(*bundle);
  auto parent_writable = writable(parent);
  if (!bundle_writable || !parent_writable) return InstallLocation::kReadOnly;
  return *bundle_writable && *parent_writable ? InstallLocation::kWritable
                                              : InstallLocation::kNeedsAdministrator;
}

}  // namespace velmo::shell::updater
