/*
 * Each handler takes the AppWindows held in the call's state and passes the request on to it.
 * Arguments and callers are checked first, so a refused call returns before any window is touched.
 * A success with nothing to report is answered with nullptr.
 */
#include "shell/window_commands.h"

#include "runtime/timings.h"
#include "shell/app_windows.h"
#include "shell/main_window.h"

namespace velmo::shell {

runtime::CommandOutcome hide_panel(runtime::CommandCall& call) {
  const std::string& window = call.window();
  // The main window passes this check as well; what a hide request means for it is left to
  // AppWindows.
  if (window != kMainWindow && window != kFindPanel && window != kCapturePanel) {
    return std::unexpected(
        runtime::CommandFailure::refusal("current webview is not a WebviewWindow"));
  }
  call.state<AppWindows>().hide_panel(window);
  return nullptr;
}

runtime::CommandOutcome show_quick_capture(runtime::CommandCall& call) {
  runtime::timings::mark("capture key");
  call.state<AppWindows>().show_panel(kCapturePanelSpec);
  return nullptr;
}

runtime::CommandOutcome find_open_note(runtime::CommandCall& call) {
  auto value = call.value("choice");
  if (!value) return std::unexpected(value.error());
  auto choice = FindOpen::from_json(*value);
  // Unlike the error above, which goes back unchanged, a parse error is tied to the argument's
  // name.
  if (!choice) return std::unexpected(call.refuse("choice", choice.error()));
  call.state<AppWindows>().find_open_note(*choice);
  return nullptr;
}

runtime::CommandOutcome capture_panel_ready(runtime::CommandCall& call) {
  return call.state<AppWindows>().capture_panel_ready();
}

}  // namespace velmo::shell
