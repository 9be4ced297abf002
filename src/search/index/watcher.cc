#include "search/index/watcher.h"

#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "error/diagnostics.h"
#include "vault/archive.h"

namespace velmo::search::index {
namespace {

namespace fs = std::filesystem;
using platform::WatchBatch;
using platform::WatchDelivery;

// Whether the vault is closing: the signal raised, or nobody left to raise it.
bool stop_raised(StopReceiver& stop) { return !stop.sender_alive() || stop.get(); }

// Whether some event path lies in the legacy ".archive" folder at the root.
bool touches_legacy_archive(const fs::path& root, const WatchBatch& batch) {
  for (const auto& event : batch.events) {
    for (const auto& path : event.paths) {
      const std::optional<std::string> rel = vault_relative(root, path);
      if (rel && (*rel == ".archive" || rel->starts_with(".archive/"))) return true;
    }
  }
  return false;
}

void handle_batch(WatcherParts& parts, const fs::path& root, const WatchBatch& batch) {
  for (const std::string& error : batch.errors) parts.log(error);
  if (batch.events.empty()) return;
  // Notes dropped into the old hidden Archive join the visible one; the
  // events of that move come in a later batch.
  if (touches_legacy_archive(root, batch)) vault::merge_legacy_archive(root);

  FolderListings listings;
  const BatchPlan plan = plan_batch(root, batch.events, listings, parts.log);
  if (!plan.changed.empty()) emit_paths_changed(*parts.app.events, plan.changed, plan.moved);
  // A failed send means the indexer task is gone; the vault is closing.
  for (const IndexJob& job : plan.jobs) (void)parts.jobs.send(job);
}

}  // namespace

WatcherParts WatcherParts::of(fs::path root, JobSender jobs, StopReceiver stop, AppHandle app) {
  return WatcherParts{std::move(root),
                      std::move(jobs),
                      std::move(stop),
                      std::move(app),
                      [](std::string_view message) { diag("watcher", message); },
                      platform::system_file_watchers()};
}

Result<void> run_watcher(WatcherParts& parts) {
  // Events carry canonical paths, so the root is compared in that form.
  std::error_code ec;
  fs::path root = fs::canonical(parts.root, ec);
  if (ec) root = parts.root;

  auto service = parts.open_service(kWatchDebounce);
  if (!service) return std::unexpected(AppError::generic("debouncer: " + service.error()));
  if (auto watched = (*service)->watch_tree(root); !watched) {
    return std::unexpected(AppError::generic("watch: " + watched.error()));
  }

  for (;;) {
    WatchDelivery delivery = (*service)->next(kWatchDebounce);
    // A closed vault's watcher neither maps nor reports anything more, not
    // even the end of a service that a later vault's windows would take
    // for their own.
    if (stop_raised(parts.stop)) return {};
    switch (delivery.status) {
      case WatchDelivery::Status::kTimedOut:
        break;
      case WatchDelivery::Status::kClosed:
        if (delivery.watch_failure) {
          return std::unexpected(AppError::generic("watch: " + *delivery.watch_failure));
        }
        return std::unexpected(AppError::generic("file watcher stopped"));
      case WatchDelivery::Status::kBatch:
        handle_batch(parts, root, delivery.batch);
        break;
    }
  }
}

void watcher_thread(WatcherParts parts) {
  const Result<void> ended = run_watcher(parts);
  if (ended) return;
  const std::string message = ended.error().message();
  parts.app.log("watcher exited: " + message);
  parts.app.events->emit(runtime::EventTarget::all(), kWatcherStatusEvent,
                         nlohmann::ordered_json{{"watching", false}, {"error", message}});
}

void emit_paths_changed(runtime::EventSink& events, std::span<const std::string> paths,
                        std::span<const MovedNote> moved) {
  nlohmann::ordered_json payload{{"paths", nlohmann::ordered_json::array()},
                                 {"moved", nlohmann::ordered_json::array()}};
  for (const std::string& path : paths) payload["paths"].push_back(path);
  for (const MovedNote& note : moved) payload["moved"].push_back(to_json(note));
  events.emit(runtime::EventTarget::all(), kPathsChangedEvent, payload);
}

}  // namespace velmo::search::index
