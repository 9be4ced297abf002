// The global shortcuts' commands, three for each shortcut. All synchronous:
// they run on the main thread, where the desktop's shortcuts live.
#ifndef VELMO_SHELL_SHORTCUT_COMMANDS_H_
#define VELMO_SHELL_SHORTCUT_COMMANDS_H_

#include "runtime/command.h"

namespace velmo::shell {

// set_capture_shortcut {shortcut: string | null} -> the argument as sent:
// see ShortcutState::set.
runtime::CommandOutcome set_capture_shortcut(runtime::CommandCall& call);
// capture_shortcut {} -> string | null: the Quick Capture accelerator in force.
runtime::CommandOutcome get_capture_shortcut(runtime::CommandCall& call);
// take_capture_shortcut_failure {} -> string | null: the accelerator refused
// at setup, once.
runtime::CommandOutcome take_capture_shortcut_failure(runtime::CommandCall& call);

// The same three for the find shortcut.
runtime::CommandOutcome set_find_shortcut(runtime::CommandCall& call);
runtime::CommandOutcome get_find_shortcut(runtime::CommandCall& call);
runtime::CommandOutcome take_find_shortcut_failure(runtime::CommandCall& call);

}  // namespace velmo::shell

#endif  // VELMO_SHELL_SHORTCUT_COMMANDS_H_
