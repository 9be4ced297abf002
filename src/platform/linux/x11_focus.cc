#include "platform/linux/x11_focus.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <vector>

namespace velmo::platform::x11 {
namespace {

// Reads the 32-bit items of a property (format 32 arrives as longs).
// Errors (a window that vanished meanwhile) read as nothing.
std::vector<unsigned long> read_longs(GdkDisplay* display, Window window, const char* name,
                                      Atom type) {
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const Atom property = gdk_x11_get_xatom_by_name_for_display(display, name);
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  gdk_x11_display_error_trap_push(display);
  // A client list longer than this many windows is cut: far beyond any
  // real desktop, and it bounds the read.
  constexpr long kMaxItems = 1 << 16;
  const int status = XGetWindowProperty(xdisplay, window, property, 0, kMaxItems, False, type,
                                        &actual_type, &actual_format, &count, &after, &data);
  if (gdk_x11_display_error_trap_pop(display) == 0 && status == Success && data != nullptr &&
      actual_type == type && actual_format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::optional<std::int32_t> window_pid(GdkDisplay* display, Window window) {
  const auto pid = read_longs(display, window, "_NET_WM_PID", XA_CARDINAL);
  if (pid.empty() || pid[0] == 0 || pid[0] > 0x7fffffffUL) return std::nullopt;
  return static_cast<std::int32_t>(pid[0]);
}

Window root_of(GdkDisplay* display) {
  return GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_display_get_default_screen(display)));
}

}  // namespace

std::optional<std::int32_t> active_window_pid(GdkDisplay* display) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  const auto active = read_longs(display, root_of(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (active.empty() || active[0] == None) return std::nullopt;
  return window_pid(display, static_cast<Window>(active[0]));
}

bool activate_process(GdkDisplay* display, std::int32_t pid) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display) || pid <= 0) return false;
  const Window root = root_of(display);
  auto clients = read_longs(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (clients.empty()) clients = read_longs(display, root, "_NET_CLIENT_LIST", XA_WINDOW);
  // Bottom to top: the last match is the process's topmost window.
  Window chosen = None;
  for (unsigned long client : clients) {
    if (window_pid(display, static_cast<Window>(client)) == pid) chosen = client;
  }
  if (chosen == None) return false;

  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = chosen;
  event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // the request comes from a pager: the user's own choice
  event.xclient.data.l[1] = CurrentTime;
  event.xclient.data.l[2] = None;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  XSendEvent(xdisplay, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(xdisplay);
  return gdk_x11_display_error_trap_pop(display) == 0;
}

}  // namespace velmo::platform::x11
