// KeybinderShortcuts: global shortcuts on an X11 desktop, grabbed on the
// root window through keybinder. The X server tells only of presses, so
// handlers always see KeyState::kDown. Combinations are grabbed as written
// (no layout "cooking"), so Shift combinations keep their unshifted key.
// Elsewhere (Wayland) every registration fails.
//
// Main thread only, once the display is open.
#ifndef VELMO_PLATFORM_LINUX_KEYBINDER_SHORTCUTS_H_
#define VELMO_PLATFORM_LINUX_KEYBINDER_SHORTCUTS_H_

#include <map>
#include <memory>
#include <string>

#include "platform/global_shortcuts.h"

namespace velmo::platform {

class KeybinderShortcuts final : public GlobalShortcuts {
 public:
  KeybinderShortcuts() = default;
  // Gives back every combination still held.
  ~KeybinderShortcuts() override;
  KeybinderShortcuts(const KeybinderShortcuts&) = delete;
  KeybinderShortcuts& operator=(const KeybinderShortcuts&) = delete;

  std::expected<void, std::string> register_shortcut(const Accelerator& accelerator,
                                                     ShortcutHandler handler) override;
  std::expected<void, std::string> unregister_shortcut(const Accelerator& accelerator) override;

 private:
  bool started_ = false;
  // Held combinations by GTK name; each handler's address is what the
  // grabber hands back on a press.
  std::map<std::string, std::unique_ptr<ShortcutHandler>, std::less<>> held_;
};

}  // namespace velmo::platform

#endif  // VELMO_PLATFORM_LINUX_KEYBINDER_SHORTCUTS_H_
