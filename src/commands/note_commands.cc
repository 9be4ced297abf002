#include "commands/note_commands.h"

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "commands/app_state.h"
#include "commands/frame.h"
#include "db/database.h"
#include "error/diagnostics.h"
#include "platform/trash.h"
#include "search/index/index_job.h"
#include "vault/note.h"
#include "vault/paths.h"
#include "vault/precondition.h"

namespace velmo::commands {
namespace {

using Json = nlohmann::ordered_json;
using runtime::CommandCall;
using runtime::CommandOutcome;
using runtime::fail;
using search::index::IndexJob;
using vault::Note;

// Rows and index documents are keyed by a note's path in its plain form, as
// the vault walk spells it: "Projects//a.md" and "Projects/./a.md" reach the
// same file as "Projects/a.md" and must not give it a second row or
// document. (The vault layer has already refused every path that escapes.)
std::string key_of(std::string_view path) { return vault::normal_rel(path); }

// Records the row of `note`, as read back from disk, under its key.
void record(AppState& state, const Note& note) {
  if (key_of(note.path) == note.path) return upsert_in_db(state, note);
  Note keyed = note;
  keyed.path = key_of(note.path);
  upsert_in_db(state, keyed);
}

// A saved or new note's bookkeeping: its row, then its job. Paths the index
// leaves out (AGENTS.md at the root, hidden folders) get neither.
void record_and_queue(AppState& state, const Note& note) {
  record(state, note);
  enqueue_index(state, IndexJob::changed(key_of(note.path)));
}

// Forgets the rows of a deleted note. Unlike recording, this does not ask
// whether the path is indexable: a row that somehow exists goes too.
void forget_in_db(AppState& state, std::string_view path) {
  auto lock = lock_or_recover(state.database_mu);
  if (!state.database) return;
  if (auto done = state.database->delete_note(path); !done) {
    diag("db", fmt::format("forgetting {} failed: {}", path, done.error().message()));
  }
}

// The answer to creating or importing the note now at `path`: read back,
// recorded and queued, its path.
CommandOutcome answer_new_note(AppState& state, const std::filesystem::path& root,
                               std::string path) {
  // The file was written whole: a failed read back costs its row, never
  // the answer, or the person would make the note a second time.
  if (auto note = Note::read(root, path)) {
    record_and_queue(state, *note);
  } else {
    enqueue_index(state, IndexJob::changed(key_of(path)));
  }
  return Json(std::move(path));
}

}  // namespace

std::optional<AppError> refuse_one_off(std::string_view path) {
  // Judged as the vault layer resolves it: "AGENTS.md/." and "./AGENTS.md"
  // reach the same file as "AGENTS.md".
  const std::string normal = vault::normal_rel(path);
  if (!vault::is_one_off_file(normal)) return std::nullopt;
  const std::string_view name =
      std::string_view(normal).substr(normal.rfind('/') + 1);  // all of it without a "/"
  return AppError::message_only(
      fmt::format("{} isn't a note, so Velmo doesn't rename, move, tag or delete it.", name));
}

CommandOutcome list_notes(CommandCall& call) {
  auto folder = call.string("folder");
  if (!folder) return std::unexpected(folder.error());

  auto root = vault_service(call.state<AppState>());
  if (!root) return fail(root.error());
  auto notes = Note::list_in_folder(*root, *folder);
  if (!notes) return fail(notes.error());
  Json answer = Json::array();
  for (const vault::NoteSummary& note : *notes) answer.push_back(note.to_json());
  return answer;
}

CommandOutcome read_note(CommandCall& call) {
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());

  AppState& state = call.state<AppState>();
  auto root = vault_service(state);
  if (!root) return fail(root.error());
  auto note = Note::read(*root, *path);
  if (!note) return fail(note.error());
  record(state, *note);
  return note->to_json();
}

CommandOutcome write_note(CommandCall& call) {
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());
  auto content = call.string("content");
  if (!content) return std::unexpected(content.error());
  auto body_only = call.optional_boolean("bodyOnly");
  if (!body_only) return std::unexpected(body_only.error());
  auto base_hash = call.optional_string("baseHash");
  if (!base_hash) return std::unexpected(base_hash.error());

  AppState& state = call.state<AppState>();
  auto root = vault_service(state);
  if (!root) return fail(root.error());
  std::optional<std::string_view> base;
  if (*base_hash) base = **base_hash;
  auto note =
      vault::precondition::write_checked(*root, *path, *content, body_only->value_or(false), base);
  if (!note) return fail(note.error());
  record_and_queue(state, *note);
  return Json(note->hash);
}

CommandOutcome set_note_tags(CommandCall& call) {
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());
  auto tags = call.strings("tags");
  if (!tags) return std::unexpected(tags.error());

  if (auto refusal = refuse_one_off(*path)) return fail(*refusal);
  AppState& state = call.state<AppState>();
  auto root = vault_service(state);
  if (!root) return fail(root.error());
  auto note = vault::precondition::set_tags_checked(*root, *path, *tags);
  if (!note) return fail(note.error());
  // Also when the tags were already these and nothing was written: the
  // row and the index then catch up with a file changed behind their back.
  record_and_queue(state, *note);
  return note->to_json();
}

CommandOutcome create_note(CommandCall& call) {
  auto folder = call.string("folder");
  if (!folder) return std::unexpected(folder.error());
  auto content = call.string("content");
  if (!content) return std::unexpected(content.error());

  AppState& state = call.state<AppState>();
  auto root = vault_service(state);
  if (!root) return fail(root.error());
  auto path = Note::create(*root, *folder, *content);
  if (!path) return fail(path.error());
  return answer_new_note(state, *root, std::move(*path));
}

CommandOutcome import_note(CommandCall& call) {
  auto folder = call.string("folder");
  if (!folder) return std::unexpected(folder.error());
  auto filename = call.string("filename");
  if (!filename) return std::unexpected(filename.error());
  auto content = call.string("content");
  if (!content) return std::unexpected(content.error());

  AppState& state = call.state<AppState>();
  auto root = vault_service(state);
  if (!root) return fail(root.error());
  auto path = Note::import(*root, *folder, *filename, *content);
  if (!path) return fail(path.error());
  return answer_new_note(state, *root, std::move(*path));
}

CommandOutcome delete_note(CommandCall& call) {
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());

  if (auto refusal = refuse_one_off(*path)) return fail(*refusal);
  AppState& state = call.state<AppState>();
  auto root = vault_service(state);
  if (!root) return fail(root.error());
  if (auto trashed = Note::delete_note(*root, *path, platform::system_trash()); !trashed) {
    return fail(trashed.error());
  }
  forget_in_db(state, key_of(*path));
  enqueue_index(state, IndexJob::removed(key_of(*path)));
  return nullptr;
}

CommandOutcome get_note_metadata(CommandCall& call) {
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());

  auto root = vault_service(call.state<AppState>());
  if (!root) return fail(root.error());
  auto note = Note::read(*root, *path);
  if (!note) return fail(note.error());
  if (!note->metadata) return nullptr;
  return note->metadata->to_json();
}

}  // namespace velmo::commands
