/*
 * Keeps handlers in a map keyed by the name gtk_accelerator_name() gives, so that accelerators
 * passed as objects and accelerators passed as text meet at the same entry. The two overrides log
 * each attempt before they check it, while the test calls go through name_of() and log nothing.
 */
#include "platform/fake/fake_global_shortcuts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace velmo::platform::fake {

std::expected<void, std::string> FakeGlobalShortcuts::register_shortcut(
    const Accelerator& accelerator, ShortcutHandler handler) {
  const std::string name = gtk_accelerator_name(accelerator);
  calls_.push_back("register " + name);
  // Checked before the map, so this refusal wins even for a combination that is already registered
  // here.
  if (std::ranges::find(held_elsewhere_, name) != held_elsewhere_.end()) {
    return std::unexpected(std::string(kHeldElsewhere));
  }
  // emplace() inserts nothing when the name exists, so a second registration fails and the first
  // handler stays.
  if (!handlers_.emplace(name, std::move(handler)).second) {
    return std::unexpected("this app already holds that combination");
  }
  return {};
}

std::expected<void, std::string> FakeGlobalShortcuts::unregister_shortcut(
    const Accelerator& accelerator) {
  const std::string name = gtk_accelerator_name(accelerator);
  calls_.push_back("unregister " + name);
  if (handlers_.erase(name) == 0) return std::unexpected("that combination is not registered");
  return {};
}

std::string FakeGlobalShortcuts::name_of(std::string_view accelerator) {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) {
    std::fprintf(stderr, "FakeGlobalShortcuts: a test gave the bad accelerator \"%.*s\"\n",
                 static_cast<int>(accelerator.size()), accelerator.data());
    // A mistyped accelerator stops the run, since otherwise it would look like a shortcut that
    // nobody registered.
    std::abort();
  }
  return gtk_accelerator_name(*parsed);
}

void FakeGlobalShortcuts::hold_elsewhere(std::string_view accelerator) {
  held_elsewhere_.push_back(name_of(accelerator));
}

bool FakeGlobalShortcuts::press(std::string_view accelerator, KeyState state) {
  auto it = handlers_.find(name_of(accelerator));
  if (it == handlers_.end()) return false;
  // A copy: the handler may unregister its own shortcut.
  ShortcutHandler handler = it->second;
  handler(state);
  return true;
}

bool FakeGlobalShortcuts::registered(std::string_view accelerator) const {
  return handlers_.contains(name_of(accelerator));
}

}  // namespace velmo::platform::fake
