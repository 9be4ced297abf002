// The filing command: suggest_for_note, the folders where a note (typically
// one in the Inbox) could be filed, each with a reason to show.
#ifndef VELMO_COMMANDS_FILING_COMMANDS_H_
#define VELMO_COMMANDS_FILING_COMMANDS_H_

#include "runtime/command.h"

namespace velmo::commands {

// suggest_for_note {path} -> {destinations: [{folder, reason}]}, at most
// three, best first (search/filing.h). {"destinations": []} while no index
// is open. The indexer slot is held only to copy its handle; the database
// slot is then held for the whole computation, index searches included, so
// commands that need the database wait meanwhile. Only an undecodable
// argument is an error: the computation itself never fails.
runtime::CommandOutcome suggest_for_note(runtime::CommandCall& call);

}  // namespace velmo::commands

#endif  // VELMO_COMMANDS_FILING_COMMANDS_H_
