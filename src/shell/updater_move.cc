// Moving the running copy to a folder where it can update itself.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "fmt/format.h"
#include "shell/updater.h"

extern char** environ;

namespace velmo::shell {
namespace {

namespace fs = std::filesystem;

AppError copy_failed(const fs::path& folder) {
  return AppError::message_only(fmt::format("Couldn't copy Velmo to {}.", folder.string()));
}

// Copies `from` to `to` whole, links as links and modes kept, through a
// hidden sibling of `to` that is renamed into place only when complete.
bool copy_bundle(const fs::path& from, const fs::path& to) {
  const fs::path partial =
      to.parent_path() / fmt::format(".{}.copy-{}", to.filename().string(), ::getpid());
  std::error_code error;
  fs::remove_all(partial, error);
  fs::copy(from, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (!error &&
      ::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  fs::remove_all(partial, error);
  return false;
}

}  // namespace

Result<fs::path> Updater::copy_to_applications(const runtime::PathService::Folder& home) {
  const auto bundle = bundle_path();
  if (!bundle)
    return std::unexpected(AppError::message_only("Couldn't find Velmo's own app bundle."));
  fs::path folder = setup_.shared_applications;
  if (auto shared = updater::writable(folder); !shared || !*shared) {
    if (!home) return std::unexpected(AppError::generic("Update failed: " + home.error()));
    folder = *home / "Applications";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(AppError::io(IoError::from_errno(error.value())));
  }
  const fs::path destination = folder / bundle->filename();
  std::error_code same_error;
  // Trashing the running copy before copying it would lose it.
  if (fs::equivalent(destination, *bundle, same_error)) {
    return std::unexpected(copy_failed(folder));
  }
  std::error_code exists_error;
  if (fs::symlink_status(destination, exists_error).type() != fs::file_type::not_found) {
    if (auto trashed = setup_.trash->move_to_trash(destination); !trashed) {
      return std::unexpected(AppError::trash(trashed.error()));
    }
  }
  if (!copy_bundle(*bundle, destination)) return std::unexpected(copy_failed(folder));
  return destination;
}

Result<void> Updater::relaunch_and_exit(const fs::path& bundle) {
  if (setup_.exit == nullptr)
    return std::unexpected(AppError::generic("Update failed: the app cannot exit"));
  // The binary travels as $0, never inside the command text.
  const std::string binary = (bundle / "Contents" / "MacOS" / "velmo").string();
  const char* argv[] = {"/bin/sh", "-c", "sleep 1; exec \"$0\"", binary.c_str(), nullptr};
  pid_t child = 0;
  const int error =
      ::posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ);
  if (error != 0) return std::unexpected(AppError::io(IoError::from_errno(error)));
  setup_.exit->exit();
  return {};
}

}  // namespace velmo::shell
