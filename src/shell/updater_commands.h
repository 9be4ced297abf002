// The updater's four commands, on the managed UpdateState and Updater.
// Each takes no arguments; the network and file work runs on the blocking
// pool.
#ifndef VELMO_SHELL_UPDATER_COMMANDS_H_
#define VELMO_SHELL_UPDATER_COMMANDS_H_

#include "runtime/command.h"

namespace velmo::shell {

// check_for_update {} -> UpdateStatus: the status, a newer release
// downloaded and installed at once where the copy may replace itself.
runtime::CommandOutcome check_for_update(runtime::CommandCall& call);

// install_update {} -> UpdateStatus: the same (a copy that cannot replace
// itself is blocked either way).
runtime::CommandOutcome install_update(runtime::CommandCall& call);

// restart_app {} -> null: ends the app and starts the installed bundle.
runtime::CommandOutcome restart_app(runtime::CommandCall& call);

// move_to_applications {} -> the copy's path: copies the bundle to an
// applications folder the user can write, relaunches the copy and exits.
runtime::CommandOutcome move_to_applications(runtime::CommandCall& call);

}  // namespace velmo::shell

#endif  // VELMO_SHELL_UPDATER_COMMANDS_H_
