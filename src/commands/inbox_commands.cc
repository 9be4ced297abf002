#include "commands/inbox_commands.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "commands/app_state.h"
#include "commands/frame.h"
#include "db/database.h"
#include "search/index/index_job.h"
#include "vault/atomic_write.h"
#include "vault/folder_tree.h"
#include "vault/note.h"
#include "vault/paths.h"

namespace velmo::commands {
namespace {

using Json = nlohmann::ordered_json;
using runtime::CommandCall;
using runtime::CommandOutcome;
using runtime::fail;
using search::index::IndexJob;

constexpr std::string_view kInboxFolder = "Inbox";
constexpr std::string_view kNoVaultForCapture = "Open a vault in Velmo first.";

// The open vault's root, or none; unlike vault_service, no vault is no
// error here: the capture answers it with its own sentence.
std::optional<std::filesystem::path> current_root(AppState& state) {
  auto lock = lock_or_recover(state.vault_mu);
  return state.vault_root;
}

}  // namespace

Result<std::string> capture_into_inbox(const std::optional<std::filesystem::path>& root,
                                       std::string_view text) {
  if (!root) return std::unexpected(AppError::message_only(std::string(kNoVaultForCapture)));
  // An Inbox deleted from outside since the vault opened is made again, as
  // the opening makes it, so the thought is not lost. Anything else standing
  // there is left alone: the note's creation then says what is wrong.
  if (auto inbox = vault::resolve_vault_path(*root, kInboxFolder, false); inbox) {
    (void)vault::make_folder(*inbox);
  }
  return vault::Note::create(*root, kInboxFolder, text);
}

CommandOutcome capture_to_inbox(CommandCall& call) {
  auto content = call.string("content");
  if (!content) return std::unexpected(content.error());

  AppState& state = call.state<AppState>();
  const std::optional<std::filesystem::path> root = current_root(state);
  auto path = capture_into_inbox(root, *content);
  if (!path) return fail(path.error());
  // The note was written whole: a failed read back costs its row (the
  // index job brings it in later), never the answer, or a second capture
  // would follow.
  if (auto note = vault::Note::read(*root, *path)) upsert_in_db(state, *note);
  enqueue_index(state, IndexJob::changed(*path));
  call.events().emit(runtime::EventTarget::all(), kCaptureSavedEvent, Json());
  return Json(std::move(*path));
}

CommandOutcome next_inbox_note(CommandCall& call) {
  auto next = with_db(call.state<AppState>(),
                      [](db::Database& database) { return database.next_inbox_note(); });
  if (!next) return fail(next.error());
  if (!*next) return Json();
  return (*next)->to_json();
}

CommandOutcome inbox_count(CommandCall& call) {
  auto root = vault_service(call.state<AppState>());
  if (!root) return fail(root.error());
  auto count = vault::count_notes(*root, kInboxFolder);
  if (!count) return fail(count.error());
  return Json(*count);
}

}  // namespace velmo::commands
