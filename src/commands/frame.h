// The helpers every command handler uses to reach the open vault: its root,
// its derived-data folder, the commands' database connection and the search
// index's job queue, all through AppState's slots.
//
// Only vault_service, vault_data_dir and home_dir can fail a command. The
// rest is bookkeeping that never does: rows and index documents can be
// rebuilt from the notes, so a missing database or indexer is no error, and
// a failure costs one diagnostic line ("[db] ...", "[filing] ...",
// "[indexer] ...") or a dropped job.
//
// A handler's shape (runtime/command.h): read every argument, then
//
//   AppState& state = call.state<AppState>();
//   auto root = vault_service(state);
//   if (!root) return runtime::fail(root.error());
//   auto note = vault::...(*root, ...);       // the disk first
//   if (!note) return runtime::fail(note.error());
//   upsert_in_db(state, *note);               // then the derived stores
//   enqueue_index(state, search::index::IndexJob::changed(note->path));
//   return note->to_json();
#ifndef VELMO_COMMANDS_FRAME_H_
#define VELMO_COMMANDS_FRAME_H_

#include <chrono>
#include <filesystem>
#include <mutex>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/app_state.h"
#include "error/app_error.h"
#include "search/index/index_job.h"
#include "vault/journal.h"
#include "vault/relocate_apply.h"

namespace velmo::db {
class Database;
}
namespace velmo::runtime {
class PathService;
}
namespace velmo::search::index {
struct AppHandle;
}
namespace velmo::vault {
struct Note;
}

namespace velmo::commands {

// Locks one of AppState's slot mutexes and hands the held lock over. A
// holder that failed (threw) released the lock while unwinding, so a slot
// is never left locked by a failed command and there is nothing to take
// over: every later command gets the slot as that holder left it.
std::unique_lock<std::mutex> lock_or_recover(std::mutex& slot);

// A copy of the open vault's root, or GENERIC_ERROR "No vault open".
Result<std::filesystem::path> vault_service(AppState& state);

// The vault's derived-data folder (its database and search index), created
// with its parents: <app data>/"vaults"/<xxHash64 of the root's path bytes as
// 16 lower-case hex digits>. GENERIC_ERROR "app data folder: {}" when the app
// has no data folder, IO_ERROR when the folder cannot be made.
//
// The hash is taken over the path's raw bytes. For a root that is valid
// UTF-8 (every root on macOS, almost every one here) that is its text; a
// root that is not keeps a folder of its own, where the text with U+FFFD in
// place of bad bytes would give two such vaults one database and one index.
Result<std::filesystem::path> vault_data_dir(const runtime::PathService& paths,
                                             const std::filesystem::path& root);

// The user's home folder with symbolic links resolved (as given when it
// cannot be resolved), or GENERIC_ERROR "home folder: {}".
Result<std::filesystem::path> home_dir(const runtime::PathService& paths);

// Runs `operation` (one database operation answering a Result) on the
// open vault's database under its slot lock, released when it returns, and
// answers its result. Without a database (no vault, or its database is
// off) it answers the result's empty value: 0 for a count, an empty list,
// none; a missing database is no error for a command that only reads.
// The caller includes db/database.h.
template <class Operation>
auto with_db(AppState& state, Operation&& operation)
    -> std::invoke_result_t<Operation&, db::Database&> {
  using Answer = std::invoke_result_t<Operation&, db::Database&>;
  auto lock = lock_or_recover(state.database_mu);
  if (state.database == nullptr) return Answer(std::in_place);
  return operation(*state.database);
}

// Makes the indexer slot hold an Indexer for `root` (canonical): one already
// running for that root is kept; any other is stopped and dropped first,
// then Indexer::open runs with the slot locked, so commands that need the
// index wait for it. When opening fails the slot stays empty, the vault
// stays open without search, "[indexer] failed to spawn: {}" is logged and
// "velmo:watcher-status" {"watching":false,"error":<message>} is emitted, so
// the front end says that outside changes are not seen rather than letting
// searches come back empty as if nothing matched.
void ensure_indexer(AppState& state, const std::filesystem::path& root,
                    const std::filesystem::path& data_dir, search::index::AppHandle app);

// Replaces whatever indexer runs with a new one for `root`, as
// ensure_indexer opens it, even when the running one has that root: its
// task's own database connection may hold a file since set aside. The old
// task is given up to kIndexerHandOver to commit and let go of the index
// before the new one opens.
void restart_indexer(AppState& state, const std::filesystem::path& root,
                     const std::filesystem::path& data_dir, search::index::AppHandle app);

// How long restart_indexer and stop_indexer wait for the task to end. A command
// that still holds a clone of the old Indexer keeps the task alive; past
// this, the new index waits for the writer lock as any opening does.
inline constexpr std::chrono::seconds kIndexerHandOver{30};

// Takes the running Indexer out of its slot, raises its stop signal, drops
// it and waits up to kIndexerHandOver for its task to commit what is pending
// and end, so that the index's writer lock is free again and nothing of the
// task (its events, its files) outlives the vault's closing. Nothing when the
// slot is empty.
void stop_indexer(AppState& state);

// Records `note` (as read back from disk) in the notes table, replacing the
// row at its path. Nothing for a path that is not indexed (the root
// "AGENTS.md", hidden folders) or without a database; a failure is logged
// "[db] recording {path} failed: {message}".
void upsert_in_db(AppState& state, const vault::Note& note);

// Moves every row of the note at `old_path` to `new_path`. When `new_path`
// is no note path (vault::is_note_path: renamed to a ".MD" ending, to the
// root AGENTS.md, into a hidden folder) the rows are deleted instead, so no
// row names a file the index does not cover. Nothing without a database; a
// failure is logged "[db] renaming {old} to {new} failed: {}".
void rename_in_db(AppState& state, std::string_view old_path, std::string_view new_path);

// Re-keys every row under `old_folder` to `new_folder`. Nothing without a
// database; a failure is logged "[filing] re-keying {old} failed: {}".
void rekey_folder_in_db(AppState& state, std::string_view old_folder, std::string_view new_folder);

// Queues `job` for the indexer task without waiting. A Changed or Removed
// job for a path that is not indexed, and a Changed job for a file that is
// no note (vault::is_note_path), are dropped before any lock is taken; a
// job is dropped too when no indexer runs or its task has ended.
void enqueue_index(AppState& state, search::index::IndexJob job);

// After a journalled rename or an undo: moves the rows of each renamed note
// (in order), then queues the jobs of search::freshness::index_jobs for the
// renames and the notes whose text the links rewrite changed.
void apply_journal_to_index(AppState& state, std::span<const vault::PathMove> renames,
                            std::span<const vault::FileChange> changes);

}  // namespace velmo::commands

#endif  // VELMO_COMMANDS_FRAME_H_
