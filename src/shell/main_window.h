// The main window's description as start-up builds it (AppWindows builds
// it and handles its page loads and closes).
#ifndef VELMO_SHELL_MAIN_WINDOW_H_
#define VELMO_SHELL_MAIN_WINDOW_H_

#include <expected>
#include <string>
#include <string_view>

#include "platform/desktop.h"

namespace velmo::shell {

inline constexpr std::string_view kMainWindow = "main";

// The window's and web view's colour before any page paints: red 32,
// green 32, blue 32 in a dark appearance; else red 247, green 247, blue 245.
platform::Rgba main_background(platform::Appearance appearance);

// The main window: label "main", the front end's "index.html", title
// "Velmo", 1200 x 800, at least 800 x 600, no system title bar, hidden until
// its page has loaded, background by the desktop's appearance now, never
// navigating away from the app's own pages.
platform::WindowSpec main_window_spec(platform::Appearance appearance);

}  // namespace velmo::shell

#endif  // VELMO_SHELL_MAIN_WINDOW_H_
