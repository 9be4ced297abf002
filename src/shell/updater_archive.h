// The update archive: a gzip-compressed tar of one app bundle, whose
// "<Name>.app/Contents/Info.plist" entry names the bundle's version under
// "CFBundleShortVersionString". Reading it is only ever done on bytes whose
// signature has been verified.
#ifndef VELMO_SHELL_UPDATER_ARCHIVE_H_
#define VELMO_SHELL_UPDATER_ARCHIVE_H_

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace velmo::shell::updater {

// The bundle in `archive` as its first information file names it.
struct ArchivedBundle {
  std::string folder;   // the bundle's folder name, "Velmo.app"
  std::string version;  // its "CFBundleShortVersionString", trimmed
};

// Finds the first entry whose path is exactly "<folder>/Contents/Info.plist"
// and reads the version from it; that entry ends the search whatever it
// holds. Fails with "the bundle has no version" when the archive cannot be
// read, no entry matches, or the entry holds no version as UTF-8 text.
std::expected<ArchivedBundle, std::string> read_archived_bundle(std::string_view archive);

// Accepts `archive` when its bundle's version is exactly `announced` and
// newer than `running`. Fails with GENERIC_ERROR "Update failed: the bundle
// has no version", "Update refused: it was announced as {} but contains {}"
// or "Update refused: {} isn't newer than {}".
Result<void> check_bundle_version(std::string_view archive, std::string_view announced,
                                  std::string_view running);

// Writes the entries under `folder` (the bundle's folder in the archive)
// into the folder `into`, which must exist and be empty; other entries are
// skipped. Refuses the whole archive, leaving `into` partly written for the
// caller to remove, for an absolute path, a ".." component, a symbolic link
// that is absolute or leads out of the bundle, a hard link to outside it,
// or any entry other than a file, folder or link. Modes are kept without
// set-id bits or group and world write.
std::expected<void, std::string> unpack_bundle(std::string_view archive, std::string_view folder,
                                               const std::filesystem::path& into);

}  // namespace velmo::shell::updater

#endif  // VELMO_SHELL_UPDATER_ARCHIVE_H_
