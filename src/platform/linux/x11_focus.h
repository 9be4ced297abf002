// Which application has the focus on an X11 desktop, and handing it back,
// through the window manager's shared properties: the root window's
// _NET_ACTIVE_WINDOW and _NET_CLIENT_LIST_STACKING, each client window's
// _NET_WM_PID, and the _NET_ACTIVE_WINDOW request that a pager sends.
// Internal to the GTK desktop.
#ifndef VELMO_PLATFORM_LINUX_X11_FOCUS_H_
#define VELMO_PLATFORM_LINUX_X11_FOCUS_H_

#include <gdk/gdk.h>

#include <cstdint>
#include <optional>

namespace velmo::platform::x11 {

// The process id of the active window's client; none when the display is
// not X11, no window is active, or the active one names no process.
std::optional<std::int32_t> active_window_pid(GdkDisplay* display);

// Asks the window manager to activate the topmost client window of process
// `pid`; answers false when the display is not X11 or no client window
// belongs to that process.
bool activate_process(GdkDisplay* display, std::int32_t pid);

}  // namespace velmo::platform::x11

#endif  // VELMO_PLATFORM_LINUX_X11_FOCUS_H_
