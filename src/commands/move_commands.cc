#include "commands/move_commands.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/app_state.h"
#include "commands/frame.h"
#include "commands/journals.h"
#include "commands/note_commands.h"
#include "db/database.h"
#include "search/freshness.h"
#include "search/index/file_stamp.h"
#include "search/index/index_job.h"
#include "search/index/indexer.h"
#include "vault/journal.h"
#include "vault/note.h"
#include "vault/paths.h"

namespace velmo::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using runtime::CommandCall;
using runtime::CommandOutcome;
using runtime::fail;
using search::index::IndexJob;

// The indexer's stamps as they are now; none without an indexer, which
// tells the move that nothing is known to be indexed.
std::optional<search::index::StampMap> stamps_snapshot(AppState& state) {
  auto lock = lock_or_recover(state.indexer_mu);
  if (state.indexer == nullptr) return std::nullopt;
  return state.indexer->stamps().snapshot();
}

// Every link row of the open database, read under its slot lock only; none
// without a database or when the rows cannot be read, which widens the
// move's link rewrite to the whole vault rather than failing it.
search::freshness::LinkRowsSource link_rows_of(AppState& state) {
  return [&state]() -> std::optional<std::vector<db::LinkRow>> {
    auto lock = lock_or_recover(state.database_mu);
    if (state.database == nullptr) return std::nullopt;
    auto rows = state.database->link_rows();
    if (!rows) return std::nullopt;
    return std::move(*rows);
  };
}

// Moves the note at `path` into `destination` with the link rewrite
// limited to the notes that may link to it, then re-keys its rows and
// queues the exact jobs of what moved and was rewritten. The step's journal
// is answered for the caller to keep or drop.
Result<search::freshness::IncrementalMove> move_and_follow(AppState& state, const fs::path& root,
                                                           std::string_view path,
                                                           std::string_view destination) {
  const std::optional<search::index::StampMap> stamps = stamps_snapshot(state);
  auto moved = search::freshness::move_note_incrementally(root, stamps, link_rows_of(state), path,
                                                          destination);
  if (!moved) return std::unexpected(moved.error());
  // The journal names the old path as the rows know it (normalised); a note
  // that stayed where it was has no move and nothing to re-key.
  for (const vault::PathMove& move : moved->journal.moves()) {
    rename_in_db(state, move.from, move.to);
  }
  for (IndexJob& job : moved->jobs) enqueue_index(state, std::move(job));
  return moved;
}

// Keeps `journal` as the newest undo step; answers its id.
uint64_t keep_step(AppState& state, vault::Journal journal) {
  auto lock = lock_or_recover(state.journals_mu);
  return state.journals.keep(std::move(journal));
}

// The answer of a journalled step: the Relocated keys, then the step's id.
Json journal_step(const vault::Relocated& relocated, uint64_t id) {
  Json out = relocated.to_json();
  out["journal"] = id;
  return out;
}

}  // namespace

CommandOutcome move_note(CommandCall& call) {
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());
  auto destination = call.string("destFolder");
  if (!destination) return std::unexpected(destination.error());

  if (auto refusal = refuse_one_off(*path)) return fail(*refusal);
  AppState& state = call.state<AppState>();
  auto root = vault_service(state);
  if (!root) return fail(root.error());
  auto moved = move_and_follow(state, *root, *path, *destination);
  if (!moved) return fail(moved.error());
  return moved->relocated.to_json();
}

CommandOutcome journal_move(CommandCall& call) {
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());
  auto destination = call.string("destFolder");
  if (!destination) return std::unexpected(destination.error());

  // No one-off refusal: moved into a folder, AGENTS.md becomes a note there
  // (its removal job at the root is dropped by the queue).
  AppState& state = call.state<AppState>();
  auto root = vault_service(state);
  if (!root) return fail(root.error());
  auto moved = move_and_follow(state, *root, *path, *destination);
  if (!moved) return fail(moved.error());
  // Kept even when empty (the note was already there), so the id answered
  // can always be undone.
  const uint64_t id = keep_step(state, std::move(moved->journal));
  return journal_step(moved->relocated, id);
}

CommandOutcome rename_note_file(CommandCall& call) {
  auto old_path = call.string("oldPath");
  if (!old_path) return std::unexpected(old_path.error());
  auto new_name = call.string("newFilename");
  if (!new_name) return std::unexpected(new_name.error());

  if (auto refusal = refuse_one_off(*old_path)) return fail(*refusal);
  AppState& state = call.state<AppState>();
  auto root = vault_service(state);
  if (!root) return fail(root.error());
  auto renamed = vault::Note::rename_file(*root, *old_path, *new_name);
  if (!renamed) return fail(renamed.error());
  rename_in_db(state, vault::normal_rel(*old_path), renamed->path);
  // The plain rename rewrote links all over the vault without saying where:
  // only a scan finds them.
  enqueue_index(state, IndexJob::full_scan());
  return renamed->to_json();
}

CommandOutcome journal_rename(CommandCall& call) {
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());
  auto new_name = call.string("newFilename");
  if (!new_name) return std::unexpected(new_name.error());

  AppState& state = call.state<AppState>();
  auto root = vault_service(state);
  if (!root) return fail(root.error());
  auto renamed = vault::journalled_rename(*root, *path, *new_name);
  if (!renamed) return fail(renamed.error());
  apply_journal_to_index(state, renamed->journal.moves(), renamed->journal.changes());
  const uint64_t id = keep_step(state, std::move(renamed->journal));
  return journal_step(renamed->relocated, id);
}

CommandOutcome journal_undo(CommandCall& call) {
  auto id = call.u64("journal");
  if (!id) return std::unexpected(id.error());

  AppState& state = call.state<AppState>();
  auto root = vault_service(state);
  if (!root) return fail(root.error());
  // Taken out before the files are touched, so a second undo of the same
  // step finds nothing instead of undoing it twice.
  std::optional<vault::Journal> journal;
  {
    auto lock = lock_or_recover(state.journals_mu);
    journal = state.journals.take(*id);
  }
  if (!journal) return fail(AppError::generic(std::string(kUndoGone)));

  auto restored = journal->undo(*root);
  if (!restored) {
    auto lock = lock_or_recover(state.journals_mu);
    state.journals.put_back(*id, std::move(*journal));
    return fail(restored.error());
  }
  apply_journal_to_index(state, undone_moves(*restored), undone_changes(*journal));
  Json out = Json::array();
  for (const vault::Restored& file : *restored) {
    out.push_back(Json{{"from", file.from}, {"to", file.to}});
  }
  return out;
}

}  // namespace velmo::commands
