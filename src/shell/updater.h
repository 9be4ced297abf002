// The self-updater: whether the running copy may update itself, what the
// update server offers, and, for the life of the process, whether an
// update is downloading or installed and waiting for a restart.
//
//   UpdateState& state = states.manage<UpdateState>();      // start-up
//   Updater& updater = states.manage<Updater>(std::move(setup));
//   Result<UpdateStatus> status = updater.check(state);     // a command
//
// A check runs in this order: a build without an endpoint or a key answers
// "disabled"; a version already ready or downloading answers at once; a
// copy that cannot replace itself answers "blocked"; otherwise the manifest
// is asked for and a newer release is downloaded, verified and installed
// before the answer "ready". Checks are taken one at a time from reading
// the state to marking the download, so two never install twice; the
// download itself runs outside that lock.
#ifndef VELMO_SHELL_UPDATER_H_
#define VELMO_SHELL_UPDATER_H_

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "error/app_error.h"
#include "platform/trash.h"
#include "runtime/paths.h"
#include "shell/updater_fetch.h"
#include "shell/updater_location.h"
#include "shell/updater_service.h"

namespace velmo::shell {

// The updater's memory, built empty at start-up and never written to disk.
// Each slot has its own mutex; the two are never held together.
class UpdateState {
 public:
  std::optional<std::string> ready() const;
  std::optional<std::string> downloading() const;
  void set_ready(std::string version);
  void set_downloading(std::optional<std::string> version);

 private:
  mutable std::mutex ready_mu_;             // guards ready_
  std::optional<std::string> ready_;        // installed, waiting for a restart; never cleared
  mutable std::mutex downloading_mu_;       // guards downloading_
  std::optional<std::string> downloading_;  // under way; cleared when it ends
};

// The answer of check_for_update and install_update.
struct UpdateStatus {
  enum class State { kDisabled, kUpToDate, kDownloading, kReady, kAvailable, kBlocked };
  State state = State::kDisabled;
  std::string version;  // kDownloading, kReady, kAvailable

  // {"state": ..., then "version" or "reason"}, "state" first.
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// How the app ends when the updater asks it to. The shell's quit protocol
// implements it: both mark the app as quitting first, so the front end is
// not asked to confirm.
class AppExit {
 public:
  virtual ~AppExit() = default;
  // Ends the app and starts the executable at `binary` in its place.
  virtual void restart(const std::filesystem::path& binary) = 0;
  // Ends the app with status 0.
  virtual void exit() = 0;
};

// Everything the updater works with, injectable for tests.
struct UpdaterSetup {
  updater::UpdateConfig config{};
  std::unique_ptr<updater::Fetcher> fetcher{};
  // The running executable; its bundle is found from it on every check.
  std::filesystem::path executable = updater::running_executable();
  // The first place a move tries; the home's "Applications" is the second.
  std::filesystem::path shared_applications = "/opt";
  platform::Trash* trash = &platform::system_trash();
  AppExit* exit = nullptr;  // none: restart and move fail
};

class Updater {
 public:
  explicit Updater(UpdaterSetup setup) : setup_(std::move(setup)) {}

  // The status, downloading and installing a newer release at once when
  // the copy may replace itself. A failure is GENERIC_ERROR "Update
  // failed: ..." or one of check_bundle_version's refusals; the download
  // slot is empty again after it.
  Result<UpdateStatus> check(UpdateState& state);

  // The application bundle, or none when the app does not run from one.
  std::optional<std::filesystem::path> bundle_path() const;

  // Copies the bundle into the shared applications folder when writable,
  // else into "Applications" under `home` (created), an old copy there
  // going to the Trash first; answers the copy's path. Does not relaunch.
  Result<std::filesystem::path> copy_to_applications(const runtime::PathService::Folder& home);

  // Starts the copy at `bundle` one second from now, detached, then ends
  // the app through AppExit.
  Result<void> relaunch_and_exit(const std::filesystem::path& bundle);

  // Ends the app and starts the (updated) bundle's executable again.
  Result<void> restart();

 private:
  Result<UpdateStatus> download_and_install(UpdateState& state, updater::UpdateService& service,
                                            const updater::Update& update,
                                            const std::filesystem::path& bundle);

  UpdaterSetup setup_;
  // Held from reading the state through the manifest request to marking
  // the download, never across the download: checks are taken in turn.
  std::mutex check_mu_;
};

// The status already decided by `state`: "ready", else "downloading", else none.
std::optional<UpdateStatus> known_status(const UpdateState& state);

}  // namespace velmo::shell

#endif  // VELMO_SHELL_UPDATER_H_
