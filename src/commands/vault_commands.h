// The commands that choose the open vault: open_vault fills AppState with a
// vault's root, database and search index, close_vault empties it,
// rescan_vault retries a database that was off and rebuilds the index from
// the files; create_vault and check_vault_folder help the front end pick a
// folder and touch no state.
//
// open_vault, close_vault and rescan_vault run one at a time (AppState's
// vault_switch_mu); within each, the slots are taken one after the other,
// never two at once:
//   open_vault    journals, vault root, database, indexer (held while the
//                 index opens)
//   close_vault   vault root, database, journals, indexer
//   rescan_vault  vault root, database (test), then only when the database
//                 was off: database (store) and indexer (stop); then the
//                 indexer (open or keep) and the indexer (queue the scan)
// A database is opened, or set aside and rebuilt, with no slot held.
#ifndef VELMO_COMMANDS_VAULT_COMMANDS_H_
#define VELMO_COMMANDS_VAULT_COMMANDS_H_

#include "runtime/command.h"

namespace velmo::commands {

// open_vault {path} -> VaultInfo: refuses (MESSAGE, the reason) a folder
// that must never be a vault; opens and prepares the folder (VAULT_NOT_FOUND
// when nothing is there); seeds AGENTS.md; opens or recovers its database
// (a damaged one rebuilt: indexNotice {"kind":"rebuilt"}; one out of reach:
// {"kind":"off","reason":...} and the vault runs without rows); then empties
// the undo steps and makes it the open vault, keeping the indexer already
// running for the same root unless the database was rebuilt. Fails before
// anything in AppState changed.
runtime::CommandOutcome open_vault(runtime::CommandCall& call);

// close_vault {} -> null: empties the four slots and stops the indexer;
// never fails, also with no vault open.
runtime::CommandOutcome close_vault(runtime::CommandCall& call);

// rescan_vault {} -> null: with the database off, opens it again (still off:
// MESSAGE "Velmo still can't use its index for this vault ({reason}). Your
// notes are fine." and nothing else happens) and restarts the indexer; then
// makes sure an indexer runs and queues a full scan. "No vault open" without
// a vault.
runtime::CommandOutcome rescan_vault(runtime::CommandCall& call);

// create_vault {parent?} -> text: makes the folder of a new vault in
// `parent` (VAULT_NOT_FOUND when it does not resolve) or the Documents
// folder: "Velmo", else "Velmo 2", "Velmo 3", ..., the first that is free,
// holds only hidden entries or already is a vault; answers its canonical
// path. A folder that must never be a vault is MESSAGE with the reason (the
// folder made stays). The vault is not opened.
runtime::CommandOutcome create_vault(runtime::CommandCall& call);

// check_vault_folder {path} -> Candidate: the verdict on the folder at
// `path`; VAULT_NOT_FOUND when it does not resolve.
runtime::CommandOutcome check_vault_folder(runtime::CommandCall& call);

}  // namespace velmo::commands

#endif  // VELMO_COMMANDS_VAULT_COMMANDS_H_
