// BuiltinOperations: the shell's own operations that a page calls through
// the script bridge beside the program's commands — events to other
// windows, the opener, dialogs, the window's own buttons and the user's
// standard folders. This is their one table; the app and the loopback test
// host both route through it, each with its own PageServices.
//
// Every call is first checked against the windows' capability
// (capability.h) and refused with a plain text when it is not granted;
// arguments are read next and refused the same way. The operations and
// their arguments (each an object; answers are JSON):
//
//   events  emit        {event, payload}          every window; null
//           emit-to     {target, event, payload}  one window by label (an
//                                                 unknown label drops it); null
//   opener  open-url    {url}                     https only; null
//   dialog  open        {title, defaultPath}      one folder: its path or null
//           save        {title, defaultPath,      a path or null; defaultPath
//                        filters:[{name,           is a start folder, or a
//                        extensions}]}             file path in one
//           message     {message, title, kind,    true when confirmed; kind
//                        buttons, okLabel,         "info" | "warning" |
//                        cancelLabel}              "error"; buttons "okCancel"
//                                                  (default) | "yesNo"
//   window  close, minimize, toggle-maximize, start-dragging,
//           drag-region-toggle-maximize   {}      the calling window; null
//           set-theme   {theme}                   "light" | "dark" | null
//                                                 (the desktop's); null
//   path    resolve-directory {directory}         "desktop" | "home": the path
//
// Dialogs are modal to the calling window, or to the main window when the
// calling one is hidden. An operation that is granted but not carried here
// is refused as not available.
#ifndef VELMO_SHELL_BUILTIN_OPERATIONS_H_
#define VELMO_SHELL_BUILTIN_OPERATIONS_H_

#include <optional>

#include "platform/desktop.h"
#include "platform/page_services.h"
#include "runtime/paths.h"

namespace velmo::shell {

class BuiltinOperations {
 public:
  // `desktop`, the services and `paths` must outlive this object. Without
  // page services only events and folders are carried.
  BuiltinOperations(platform::Desktop& desktop, std::optional<platform::PageServices> services,
                    const runtime::PathService& paths);

  // Answers the call `invocation` (its service and operation set) through
  // `resolver`, now or — for a dialog — once the person has answered.
  // Main thread.
  void route(platform::Invocation&& invocation, platform::Resolver& resolver);

 private:
  platform::Desktop& desktop_;
  std::optional<platform::PageServices> services_;
  const runtime::PathService& paths_;
};

}  // namespace velmo::shell

#endif  // VELMO_SHELL_BUILTIN_OPERATIONS_H_
