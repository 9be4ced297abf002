/*
 * Binds key combinations and routes each press to its stored handler. The binding gets a raw
 * pointer to a handler that held_ owns, so a handler must outlive its binding: registration
 * allocates it before binding, and removal unbinds before erasing.
 */
#include "platform/linux/keybinder_shortcuts.h"

#include <keybinder.h>

namespace velmo::platform {
namespace {

void on_pressed(const char*, void* data) {
  (*static_cast<ShortcutHandler*>(data))(KeyState::kDown);
}

}  // namespace

KeybinderShortcuts::~KeybinderShortcuts() {
  for (const auto& [name, handler] : held_) keybinder_unbind(name.c_str(), on_pressed);
}

std::expected<void, std::string> KeybinderShortcuts::register_shortcut(
    const Accelerator& accelerator, ShortcutHandler handler) {
  if (!keybinder_supported()) {
    return std::unexpected(std::string("global shortcuts need an X11 session"));
  }
  if (!started_) {
    keybinder_init();
    // Cooked accelerators would turn "<Shift>bracketright" into "braceright"
    // on the layout and then grab nothing that Shift+] sends.
    keybinder_set_use_cooked_accelerators(FALSE);
    started_ = true;
  }
  const std::string name = gtk_accelerator_name(accelerator);
  // Must come before the bind: emplace would keep the old entry for a duplicate name, and the new
  // handler would be destroyed while still bound.
  if (held_.contains(name)) return std::unexpected(std::string("Velmo already uses it"));
  auto owned = std::make_unique<ShortcutHandler>(std::move(handler));
  // On failure `owned` frees the handler and held_ stays unchanged.
  if (!keybinder_bind(name.c_str(), on_pressed, owned.get())) {
    return std::unexpected("the desktop would not give " + name +
                           " (another application may hold it, or the key is not on the keyboard)");
  }
  // Moving the unique_ptr leaves the handler at the address already bound.
  held_.emplace(name, std::move(owned));
  return {};
}

std::expected<void, std::string> KeybinderShortcuts::unregister_shortcut(
    const Accelerator& accelerator) {
  auto it = held_.find(gtk_accelerator_name(accelerator));
  if (it == held_.end()) return std::unexpected(std::string("not registered"));
  keybinder_unbind(it->first.c_str(), on_pressed);
  held_.erase(it);
  return {};
}

}  // namespace velmo::platform
