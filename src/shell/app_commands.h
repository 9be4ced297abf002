// The shell's own commands that need nothing but the runtime's services.
#ifndef VELMO_SHELL_APP_COMMANDS_H_
#define VELMO_SHELL_APP_COMMANDS_H_

#include "runtime/command.h"

namespace velmo::shell {

// timing_mark {label: string} -> null: prints the mark's line when marks
// are on and the label is one of the ten; answers null either way.
runtime::CommandOutcome timing_mark(runtime::CommandCall& call);

}  // namespace velmo::shell

#endif  // VELMO_SHELL_APP_COMMANDS_H_
