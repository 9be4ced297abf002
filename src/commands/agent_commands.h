// The commands of the vault's agent instructions file, the root AGENTS.md
// that Velmo seeds once when a vault opens: reading it, and bringing the
// built-in text back when the person deleted it.
//
// Neither touches the notes database or the search index (the file is not
// a note), and neither holds a lock of AppState while it works on the file.
// With no vault open both fail with GENERIC_ERROR "No vault open".
//
//   command                     keys   answer
//   agent_instructions          none   AgentInstructions, or null without the file
//   restore_agent_instructions  none   AgentInstructions
#ifndef VELMO_COMMANDS_AGENT_COMMANDS_H_
#define VELMO_COMMANDS_AGENT_COMMANDS_H_

#include "runtime/command.h"

namespace velmo::commands {

// {"content","hash"} of the vault's AGENTS.md, or null when it has none.
// A file that cannot be read is IO_ERROR "AGENTS.md: <kind>".
runtime::CommandOutcome agent_instructions(runtime::CommandCall& call);

// Writes the built-in text as a new AGENTS.md and answers it; a file that
// already exists is never replaced, and what it holds is answered instead.
// GENERIC_ERROR "AGENTS.md vanished" when it is gone again before it could
// be read; IO_ERROR "AGENTS.md: <kind>" when it cannot be written.
runtime::CommandOutcome restore_agent_instructions(runtime::CommandCall& call);

}  // namespace velmo::commands

#endif  // VELMO_COMMANDS_AGENT_COMMANDS_H_
