#include "commands/vault_commands.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "commands/frame.h"
#include "db/database.h"
#include "search/index/indexer_task.h"
#include "vault/agents.h"
#include "vault/candidate.h"
#include "vault/path_parts.h"
#include "vault/vault.h"
#include "vault/vault_info.h"

namespace velmo::commands {
namespace {

namespace fs = std::filesystem;
using runtime::CommandCall;
using runtime::CommandOutcome;
using runtime::fail;

// The canonical form of `path`, or none when nothing resolves there. A path
// holding a NUL byte resolves nowhere: the system would read only the part
// before it, a folder the caller never named.
std::optional<fs::path> resolve(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) return std::nullopt;
  return canonical;
}

// The refusal of `folder` (canonical) as a vault, as MESSAGE; none when it
// may be one. A missing home folder fails too.
std::optional<AppError> refusal(const CommandCall& call, const fs::path& folder) {
  auto home = home_dir(call.paths());
  if (!home) return home.error();
  auto reason = vault::candidate::refusal_among(folder, *home);
  if (!reason) return std::nullopt;
  return AppError::message_only(std::move(*reason));
}

// Puts `database` (none: off) into the database slot, closing the one there.
void store_database(AppState& state, std::optional<db::Database> database) {
  auto lock = lock_or_recover(state.database_mu);
  state.database = database ? std::make_shared<db::Database>(std::move(*database)) : nullptr;
}

bool has_database(AppState& state) {
  auto lock = lock_or_recover(state.database_mu);
  return state.database != nullptr;
}

}  // namespace

CommandOutcome open_vault(CommandCall& call) {
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());
  AppState& state = call.state<AppState>();
  auto switching = lock_or_recover(state.vault_switch_mu);

  if (path->find('\0') != std::string::npos) return fail(AppError::vault_not_found(*path));
  // A path that does not resolve is left to Vault::open to report.
  if (auto canonical = resolve(*path)) {
    if (auto refused = refusal(call, *canonical)) return fail(*refused);
  }
  auto opened = vault::Vault::open(fs::path(*path));
  if (!opened) return fail(opened.error());
  const fs::path& root = opened->root();
  vault::ensure_agents_md(root);
  auto data_dir = vault_data_dir(call.paths(), root);
  if (!data_dir) return fail(data_dir.error());
  db::OpenOutcome database = db::Database::open_or_recover(*data_dir);
  auto info = opened->get_info();
  if (!info) return fail(info.error());
  info->index_notice = database.notice;

  {
    auto lock = lock_or_recover(state.journals_mu);
    state.journals = Journals();
  }
  {
    auto lock = lock_or_recover(state.vault_mu);
    state.vault_root = root;
  }
  store_database(state, std::move(database.database));
  // A rebuilt database is a new file: the running indexer's own connection
  // still writes into the one set aside, so the fresh database would never
  // get its notes, links and tasks rows. A new indexer scans them in.
  const bool rebuilt =
      info->index_notice && info->index_notice->kind == vault::IndexNotice::Kind::kRebuilt;
  auto app = search::index::AppHandle::of(call.events());
  if (rebuilt) {
    restart_indexer(state, root, *data_dir, std::move(app));
  } else {
    ensure_indexer(state, root, *data_dir, std::move(app));
  }
  return info->to_json();
}

CommandOutcome close_vault(CommandCall& call) {
  AppState& state = call.state<AppState>();
  auto switching = lock_or_recover(state.vault_switch_mu);
  {
    auto lock = lock_or_recover(state.vault_mu);
    state.vault_root.reset();
  }
  store_database(state, std::nullopt);
  {
    auto lock = lock_or_recover(state.journals_mu);
    state.journals = Journals();
  }
  stop_indexer(state);
  return nullptr;
}

CommandOutcome rescan_vault(CommandCall& call) {
  AppState& state = call.state<AppState>();
  auto switching = lock_or_recover(state.vault_switch_mu);
  auto root = vault_service(state);
  if (!root) return fail(root.error());
  auto data_dir = vault_data_dir(call.paths(), *root);
  if (!data_dir) return fail(data_dir.error());

  if (!has_database(state)) {
    db::OpenOutcome database = db::Database::open_or_recover(*data_dir);
    if (!database.database) {
      const std::string reason = database.notice ? database.notice->reason : std::string();
      return fail(AppError::message_only(fmt::format(
          "Velmo still can't use its index for this vault ({}). Your notes are fine.", reason)));
    }
    store_database(state, std::move(database.database));
    // The running indexer's task has no rows to write (or writes into a file
    // now set aside): a new one starts on the database as it is now, and
    // its opening scans the vault.
    restart_indexer(state, *root, *data_dir, search::index::AppHandle::of(call.events()));
  } else {
    ensure_indexer(state, *root, *data_dir, search::index::AppHandle::of(call.events()));
  }
  enqueue_index(state, search::index::IndexJob::full_scan());
  return nullptr;
}

CommandOutcome create_vault(CommandCall& call) {
  auto parent = call.optional_string("parent");
  if (!parent) return std::unexpected(parent.error());
  auto home = home_dir(call.paths());
  if (!home) return fail(home.error());

  fs::path base;
  if (*parent) {
    auto canonical = resolve(**parent);
    if (!canonical) return fail(AppError::vault_not_found(**parent));
    base = std::move(*canonical);
  } else {
    base = call.paths().documents().value_or(*home / "Documents");
  }
  const fs::path chosen = vault::candidate::new_vault_path(base);
  std::error_code ec;
  fs::create_directories(chosen, ec);
  if (ec) return fail(AppError::io(IoError::from_errno(ec.value())));
  fs::path folder = fs::canonical(chosen, ec);
  if (ec) return fail(AppError::io(IoError::from_errno(ec.value())));
  if (auto reason = vault::candidate::refusal_among(folder, *home)) {
    return fail(AppError::message_only(std::move(*reason)));
  }
  return vault::utf8_lossy(folder.native());
}

CommandOutcome check_vault_folder(CommandCall& call) {
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());
  auto folder = resolve(*path);
  if (!folder) return fail(AppError::vault_not_found(*path));
  auto home = home_dir(call.paths());
  if (!home) return fail(home.error());
  return vault::candidate::check(*folder, *home).to_json();
}

}  // namespace velmo::commands
