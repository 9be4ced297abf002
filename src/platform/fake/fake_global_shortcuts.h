// FakeGlobalShortcuts: global shortcuts without a desktop, for tests.
// Combinations register unless a test said another application holds them;
// a test presses and releases them by hand and reads the calls made.
#ifndef VELMO_PLATFORM_FAKE_FAKE_GLOBAL_SHORTCUTS_H_
#define VELMO_PLATFORM_FAKE_FAKE_GLOBAL_SHORTCUTS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/global_shortcuts.h"

namespace velmo::platform::fake {

// The reason a combination held elsewhere is refused with.
inline constexpr std::string_view kHeldElsewhere = "another application holds that combination";

class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  std::expected<void, std::string> register_shortcut(const Accelerator& accelerator,
                                                     ShortcutHandler handler) override;
  std::expected<void, std::string> unregister_shortcut(const Accelerator& accelerator) override;

  // --- for tests; accelerators as text, which must parse ---

  // Another application holds `accelerator`: registering it fails.
  void hold_elsewhere(std::string_view accelerator);
  // Runs the handler of `accelerator` with `state`; false when none is
  // registered.
  bool press(std::string_view accelerator, KeyState state = KeyState::kDown);
  bool registered(std::string_view accelerator) const;
  // The calls made, in order: "register <Control><Alt>n",
  // "unregister <Control><Alt>n" (failed ones too).
  const std::vector<std::string>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }

 private:
  static std::string name_of(std::string_view accelerator);

  std::map<std::string, ShortcutHandler, std::less<>> handlers_;  // by GTK name
  std::vector<std::string> held_elsewhere_;                       // GTK names
  std::vector<std::string> calls_;
};

}  // namespace velmo::platform::fake

#endif  // VELMO_PLATFORM_FAKE_FAKE_GLOBAL_SHORTCUTS_H_
