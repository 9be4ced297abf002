// The window commands: the panels' own calls and the find panel's choice.
// All synchronous: they run on the main thread, where the windows live.
#ifndef VELMO_SHELL_WINDOW_COMMANDS_H_
#define VELMO_SHELL_WINDOW_COMMANDS_H_

#include "runtime/command.h"

namespace velmo::shell {

// hide_panel {} -> null: hides the calling panel and hands the focus back;
// nothing for the main window. Refused with "current webview is not a
// WebviewWindow" for a caller that is none of the app's three windows.
runtime::CommandOutcome hide_panel(runtime::CommandCall& call);

// show_quick_capture {} -> null: marks "capture key", then summons the
// Quick Capture panel.
runtime::CommandOutcome show_quick_capture(runtime::CommandCall& call);

// find_open_note {choice: FindOpen} -> null: see AppWindows::find_open_note.
runtime::CommandOutcome find_open_note(runtime::CommandCall& call);

// capture_panel_ready {} -> bool: whether the Quick Capture page has loaded.
runtime::CommandOutcome capture_panel_ready(runtime::CommandCall& call);

}  // namespace velmo::shell

#endif  // VELMO_SHELL_WINDOW_COMMANDS_H_
