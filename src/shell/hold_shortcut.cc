// hold_shortcut <accelerator>: another X client holding a key combination,
// for tests of what the app does when the desktop will not give it one.
// Grabs the combination on the root window, prints "held" and keeps it
// until killed.
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>

#include "platform/accelerator.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hold_shortcut <accelerator>\n");
    return 2;
  }
  auto accelerator = velmo::platform::parse_accelerator(argv[1]);
  if (!accelerator) {
    std::fprintf(stderr, "hold_shortcut: %s\n", accelerator.error().c_str());
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "hold_shortcut: no display\n");
    return 1;
  }
  unsigned modifiers = 0;
  if (accelerator->modifiers & velmo::platform::kCtrl) modifiers |= ControlMask;
  if (accelerator->modifiers & velmo::platform::kAlt) modifiers |= Mod1Mask;
  if (accelerator->modifiers & velmo::platform::kShift) modifiers |= ShiftMask;
  if (accelerator->modifiers & velmo::platform::kSuper) modifiers |= Mod4Mask;
  const KeyCode key = XKeysymToKeycode(display, XStringToKeysym(accelerator->keysym.c_str()));
  XGrabKey(display, key, modifiers, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
  XSync(display, False);  // the grab is in place before anyone hears "held"
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) pause();
}
