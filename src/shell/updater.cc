/*
 * Runs an update from the first question to the installed copy within one blocking call. The check
 * leaves early wherever it can and hands a found release to the download step, which reports back
 * through the shared state. Later calls read that state before asking the server again, so they
 * repeat what is known. The new version takes over only when the app is restarted.
 */
#include "shell/updater.h"

#include <system_error>

#include "fmt/format.h"
#include "shell/updater_archive.h"

namespace velmo::shell {
namespace {

namespace fs = std::filesystem;
using updater::InstallLocation;

AppError failed(std::string_view text) {
  return AppError::generic(fmt::format("Update failed: {}", text));
}

UpdateStatus with_version(UpdateStatus::State state, std::string version) {
  return {state, std::move(version)};
}

}  // namespace

std::optional<std::string> UpdateState::ready() const {
  std::lock_guard lock(ready_mu_);
  return ready_;
}

std::optional<std::string> UpdateState::downloading() const {
  std::lock_guard lock(downloading_mu_);
  return downloading_;
}

void UpdateState::set_ready(std::string version) {
  std::lock_guard lock(ready_mu_);
  ready_ = std::move(version);
}

void UpdateState::set_downloading(std::optional<std::string> version) {
  std::lock_guard lock(downloading_mu_);
  downloading_ = std::move(version);
}

nlohmann::ordered_json UpdateStatus::to_json() const {
  using State = UpdateStatus::State;
  // The names are indexed by the enumerator's value, so they must stay in the order of State:
  // kDisabled is 0 and gives "disabled", kBlocked is 5 and gives "blocked".
  static constexpr const char* kNames[] = {"disabled", "upToDate",  "downloading",
                                           "ready",    "available", "blocked"};
  nlohmann::ordered_json json;
  json["state"] = kNames[static_cast<int>(state)];
  if (state == State::kDownloading || state == State::kReady || state == State::kAvailable) {
    json["version"] = version;
  } else if (state == State::kBlocked) {
    json["reason"] = "readOnlyLocation";
  }
  return json;
}

std::optional<UpdateStatus> known_status(const UpdateState& state) {
  if (auto ready = state.ready()) return with_version(UpdateStatus::State::kReady, *ready);
  if (auto downloading = state.downloading()) {
    return with_version(UpdateStatus::State::kDownloading, *downloading);
  }
  return std::nullopt;
}

std::optional<fs::path> Updater::bundle_path() const {
  return updater::bundle_of(setup_.executable);
}

Result<UpdateStatus> Updater::check(UpdateState& state) {
  if (!setup_.config.enabled() || !setup_.fetcher) return UpdateStatus{};
  std::unique_lock check_lock(check_mu_);
  // Read under the lock, so a caller that had to wait sees the download marked by the one before
  // it.
  if (auto known = known_status(state)) return *known;
  // Linux has no administrator prompt to rely on, so a copy it cannot
  // replace itself is blocked rather than offered for installation.
  const auto bundle = bundle_path();
  // The dereference of the bundle at the end relies on kWritable being answered only when there is
  // one.
  if (updater::location_of(bundle) != InstallLocation::kWritable) {
    return UpdateStatus{UpdateStatus::State::kBlocked, {}};
  }
  auto service = updater::UpdateService::build(setup_.config, *setup_.fetcher);
  if (!service) return std::unexpected(failed(service.error()));
  auto update = service->check();
  if (!update) return std::unexpected(failed(update.error()));
  // The outer result tells whether the request worked, the inner optional whether a release was
  // offered.
  if (!*update) return UpdateStatus{UpdateStatus::State::kUpToDate, {}};
  // Marked before the lock is released; the other way round, a second check could slip in and
  // start the same download.
  state.set_downloading((*update)->version);
  check_lock.unlock();
  return download_and_install(state, *service, **update, *bundle);
}

Result<UpdateStatus> Updater::download_and_install(UpdateState& state,
                                                   updater::UpdateService& service,
                                                   const updater::Update& update,
                                                   const fs::path& bundle) {
  const std::string version = update.version;
  // The lambda is called on the spot, so each early return in it still reaches the line that
  // empties the download slot.
  auto installed = [&]() -> Result<void> {
    auto archive = service.download(update);
    if (!archive) return std::unexpected(failed(archive.error()));
    if (auto checked = updater::check_bundle_version(*archive, version, update.running_version);
        !checked) {
      // Passed on unwrapped, since these errors already carry their full text.
      return checked;
    }
    if (auto done = service.install(update, *archive, bundle); !done) {
      return std::unexpected(failed(done.error()));
    }
    return {};
  }();
  // Cleared before the error is looked at, so a failed attempt does not leave later checks
  // answering "downloading".
  state.set_downloading(std::nullopt);
  if (!installed) return std::unexpected(installed.error());
  state.set_ready(version);
  return with_version(UpdateStatus::State::kReady, version);
}

Result<void> Updater::restart() {
  if (setup_.exit == nullptr) return std::unexpected(failed("the app cannot restart itself"));
  setup_.exit->restart(setup_.executable);
  return {};
}

}  // namespace velmo::shell
