// AppState: what every command shares about the open vault, in four slots,
// each under its own mutex. Lock one slot at a time (lock_or_recover in
// commands/frame.h), never two at once, and only long enough to copy or
// clone what it holds (the indexer's lock alone may be held while an index
// opens). The shell creates AppState empty at start-up as a managed state;
// open_vault fills it and close_vault empties it again.
//
// The slot types are defined by their own modules: the database (db/), the
// search index with its indexer task (search/index/), and the vault's undo
// steps (commands/journals.h). The database and indexer slots hold shared
// handles, so a command can keep using what it took after the lock is
// released, even while another command swaps the slot.
#ifndef VELMO_COMMANDS_APP_STATE_H_
#define VELMO_COMMANDS_APP_STATE_H_

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "commands/journals.h"

namespace velmo {
namespace db {
class Database;
}  // namespace db
namespace search {
class Indexer;
}  // namespace search
}  // namespace velmo

namespace velmo::commands {

struct AppState {
  std::mutex vault_mu;                              // guards vault_root
  std::optional<std::filesystem::path> vault_root;  // the open vault's canonical root

  std::mutex database_mu;                  // guards database
  std::shared_ptr<db::Database> database;  // none: no vault, or its database is off

  std::mutex indexer_mu;                     // guards indexer
  std::shared_ptr<search::Indexer> indexer;  // none: no vault, or its index did not open

  std::mutex journals_mu;  // guards journals
  Journals journals;       // the open vault's undo steps; empty while none is open

  // Held for the whole of open_vault, close_vault and rescan_vault, so one
  // vault switch finishes before the next begins: run side by side, each
  // storing its own slots, they could leave one vault's root paired with
  // another's database and indexer. Taken before any slot lock, never inside
  // one.
  std::mutex vault_switch_mu;
};

}  // namespace velmo::commands

#endif  // VELMO_COMMANDS_APP_STATE_H_
