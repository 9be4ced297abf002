// AppState: what every command shares about the open vault, in four slots,
// each under its own mutex. Lock one slot at a time, never two at once, and
// only long enough to copy or clone what it holds (the indexer's lock alone
// may be held while an index opens). All four are empty while no vault is
// open: the shell creates AppState empty at start-up and open_vault fills it.
//
// The slot types are declared here and defined by their own modules: the
// database (db/), the search index with its indexer task (search/), and the
// vault's undo steps (commands/). A slot holds a shared handle, so a command
// can keep using what it took after the lock is released, even while another
// command swaps the slot.
#ifndef VELMO_COMMANDS_APP_STATE_H_
#define VELMO_COMMANDS_APP_STATE_H_

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace velmo {
namespace db {
class Database;
}  // namespace db
namespace search {
class Indexer;
}  // namespace search
namespace commands {
class Journals;
}  // namespace commands
}  // namespace velmo

namespace velmo::commands {

struct AppState {
  std::mutex vault_mu;                              // guards vault_root
  std::optional<std::filesystem::path> vault_root;  // the open vault's absolute root

  std::mutex database_mu;                  // guards database
  std::shared_ptr<db::Database> database;  // the commands' connection to the vault's database

  std::mutex indexer_mu;                     // guards indexer
  std::shared_ptr<search::Indexer> indexer;  // the vault's search index and its task

  std::mutex journals_mu;              // guards journals
  std::shared_ptr<Journals> journals;  // the vault's undo steps; none: no step kept yet
};

}  // namespace velmo::commands

#endif  // VELMO_COMMANDS_APP_STATE_H_
