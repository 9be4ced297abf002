#include "commands/frame.h"

#include <fmt/format.h>
#include <xxhash.h>

#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "db/database.h"
#include "error/diagnostics.h"
#include "runtime/paths.h"
#include "search/freshness.h"
#include "search/index/indexer.h"
#include "search/index/indexer_task.h"
#include "search/index/watcher.h"
#include "vault/note.h"
#include "vault/paths.h"

namespace velmo::commands {
namespace {

namespace fs = std::filesystem;
using search::index::IndexJob;
using search::index::kWatcherStatusEvent;

// The folder inside the app's data folder that holds one folder per vault.
constexpr std::string_view kVaultsFolderName = "vaults";

// Runs `body` on the open vault's database under its slot lock; nothing
// without one.
template <class Body>
void with_database(AppState& state, Body&& body) {
  auto lock = lock_or_recover(state.database_mu);
  if (state.database == nullptr) return;
  body(*state.database);
}

// Deletes every row of the note at `path`: its notes row with the links it
// holds, its tasks and its filing entry.
Result<void> forget_note(db::Database& database, std::string_view path) {
  if (auto done = database.delete_note(path); !done) return done;
  return database.forget_filing(path);
}

// Whether `a` and `b` name one folder, compared component by component: a
// repeated or trailing "/" makes no difference.
bool same_folder(const fs::path& a, const fs::path& b) {
  const auto trimmed = [](const fs::path& p) {
    return p.has_relative_path() && p.filename().empty() ? p.parent_path() : p;
  };
  return trimmed(a) == trimmed(b);
}

}  // namespace

std::unique_lock<std::mutex> lock_or_recover(std::mutex& slot) {
  return std::unique_lock<std::mutex>(slot);
}

Result<fs::path> vault_service(AppState& state) {
  auto lock = lock_or_recover(state.vault_mu);
  if (!state.vault_root) return std::unexpected(AppError::generic("No vault open"));
  return *state.vault_root;
}

Result<fs::path> vault_data_dir(const runtime::PathService& paths, const fs::path& root) {
  auto app_data = paths.app_data_dir();
  if (!app_data) return std::unexpected(AppError::generic("app data folder: " + app_data.error()));
  const std::string& bytes = root.native();
  const uint64_t hash = XXH64(bytes.data(), bytes.size(), 0);
  fs::path folder = *app_data / kVaultsFolderName / fmt::format("{:016x}", hash);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(AppError::io(IoError::from_errno(ec.value())));
  return folder;
}

Result<fs::path> home_dir(const runtime::PathService& paths) {
  auto home = paths.home();
  if (!home) return std::unexpected(AppError::generic("home folder: " + home.error()));
  std::error_code ec;
  fs::path canonical = fs::canonical(*home, ec);
  if (ec) return *home;
  return canonical;
}

namespace {

// Stops and drops the indexer in the slot, if any, and answers its task's
// end. REQUIRES: the indexer slot's lock is held.
std::shared_future<void> drop_indexer(AppState& state) {
  if (state.indexer == nullptr) return {};
  std::shared_future<void> ended = state.indexer->task_ended();
  state.indexer->shutdown();
  state.indexer.reset();
  return ended;
}

// Opens the index of `root` into the empty slot; a failure leaves it empty
// and tells the log and the windows. REQUIRES: the indexer slot's lock is
// held and the slot is empty.
void open_indexer(AppState& state, const fs::path& root, const fs::path& data_dir,
                  search::index::AppHandle app) {
  runtime::EventSink* events = app.events;
  auto opened = search::Indexer::open(root, data_dir, app);
  if (!opened) {
    const std::string message = opened.error().message();
    app.log("failed to spawn: " + message);
    nlohmann::ordered_json status;
    status["watching"] = false;
    status["error"] = message;
    events->emit(runtime::EventTarget::all(), kWatcherStatusEvent, status);
    return;
  }
  state.indexer = std::make_shared<search::Indexer>(std::move(*opened));
}

}  // namespace

void ensure_indexer(AppState& state, const fs::path& root, const fs::path& data_dir,
                    search::index::AppHandle app) {
  auto lock = lock_or_recover(state.indexer_mu);
  if (state.indexer != nullptr && same_folder(state.indexer->vault_root(), root)) return;
  drop_indexer(state);
  open_indexer(state, root, data_dir, std::move(app));
}

void restart_indexer(AppState& state, const fs::path& root, const fs::path& data_dir,
                     search::index::AppHandle app) {
  auto lock = lock_or_recover(state.indexer_mu);
  std::shared_future<void> ended = drop_indexer(state);
  if (ended.valid()) ended.wait_for(kIndexerHandOver);
  open_indexer(state, root, data_dir, std::move(app));
}

void stop_indexer(AppState& state) {
  auto lock = lock_or_recover(state.indexer_mu);
  std::shared_future<void> ended = drop_indexer(state);
  if (ended.valid()) ended.wait_for(kIndexerHandOver);
}

void upsert_in_db(AppState& state, const vault::Note& note) {
  if (!vault::is_indexable(note.path)) return;
  with_database(state, [&](db::Database& database) {
    auto done = database.upsert_note(note);
    if (!done)
      diag("db", fmt::format("recording {} failed: {}", note.path, done.error().message()));
  });
}

void rename_in_db(AppState& state, std::string_view old_path, std::string_view new_path) {
  with_database(state, [&](db::Database& database) {
    // Renamed out of the notes (a ".MD" ending, the root AGENTS.md, a hidden
    // folder), the file is no note any more: re-keyed, its rows would name a
    // file that neither the index nor a full scan ever looks at again, so
    // they go. Its filing entry goes too: it filed a note that is gone.
    const bool leaves_the_notes = old_path != new_path && !vault::is_note_path(new_path);
    auto done = leaves_the_notes ? forget_note(database, old_path)
                                 : database.rename_note(old_path, new_path);
    if (!done) {
      diag("db",
           fmt::format("renaming {} to {} failed: {}", old_path, new_path, done.error().message()));
    }
  });
}

void rekey_folder_in_db(AppState& state, std::string_view old_folder, std::string_view new_folder) {
  with_database(state, [&](db::Database& database) {
    auto done = database.rekey_folder(old_folder, new_folder);
    if (!done) {
      diag("filing", fmt::format("re-keying {} failed: {}", old_folder, done.error().message()));
    }
  });
}

void enqueue_index(AppState& state, IndexJob job) {
  if (job.kind != IndexJob::Kind::kFullScan && !vault::is_indexable(job.path)) return;
  // The task indexes whatever it is sent; a file that is no note (renamed to
  // a ".MD" ending, say) would get a document and rows until the next scan.
  if (job.kind == IndexJob::Kind::kChanged && !vault::is_note_path(job.path)) return;
  auto lock = lock_or_recover(state.indexer_mu);
  if (state.indexer == nullptr) return;
  // A task that has ended takes no more jobs; the next opening rescans.
  (void)state.indexer->send(std::move(job));
}

void apply_journal_to_index(AppState& state, std::span<const vault::PathMove> renames,
                            std::span<const vault::FileChange> changes) {
  for (const vault::PathMove& rename : renames) rename_in_db(state, rename.from, rename.to);
  for (IndexJob& job : search::freshness::index_jobs(renames, changes)) {
    enqueue_index(state, std::move(job));
  }
}

}  // namespace velmo::commands
