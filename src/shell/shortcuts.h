// The two global shortcuts: Quick Capture's summons the Quick Capture panel
// and the find shortcut the find panel, from any application. Each is read
// from the settings file at setup, registered with the desktop, kept in a
// managed state (CaptureShortcutState, FindShortcutState) and changed,
// cleared and queried by the front end's commands. A shortcut the desktop
// refuses at setup is kept as the launch failure, for the front end to
// take once and tell the person.
//
// Accelerators travel as text (see platform/accelerator.h); the text the
// front end sent is what is stored and answered, even where another
// spelling names the same keys.
#ifndef VELMO_SHELL_SHORTCUTS_H_
#define VELMO_SHELL_SHORTCUTS_H_

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "platform/global_shortcuts.h"
#include "runtime/managed_states.h"
#include "runtime/paths.h"
#include "shell/app_windows.h"

namespace velmo::shell {

// What tells the two shortcuts apart.
struct ShortcutKind {
  std::string_view settings_key;         // "captureShortcut", "findShortcut"
  std::string_view default_accelerator;  // "CmdOrCtrl+Alt+N", "CmdOrCtrl+Shift+Space"
  std::string_view pressed_mark;         // "capture key", "find key"
  const PanelSpec& panel;                // the panel a press summons
  // The refusal when the desktop will not give the combination, with the
  // words table's name for the system in {}.
  std::string_view refusal;
};
extern const ShortcutKind kCaptureShortcutKind;
extern const ShortcutKind kFindShortcutKind;

// The sentence a set command fails with when the desktop refuses.
std::string refusal_text(const ShortcutKind& kind);

// One shortcut as it stands.
struct Binding {
  std::optional<std::string> accelerator;     // registered now; none: no shortcut
  std::optional<std::string> launch_failure;  // refused at setup, until taken
  friend bool operator==(const Binding&, const Binding&) = default;
};

// Writes one line, newline included, to standard error (tests catch it).
using LineWriter = std::function<void(std::string_view line)>;
void write_to_stderr(std::string_view line);

// One shortcut's managed state: its Binding under its lock, the desktop
// service it registers with and its press handler.
class ShortcutState {
 public:
  // `service` must outlive the state.
  ShortcutState(const ShortcutKind& kind, platform::GlobalShortcuts& service,
                platform::ShortcutHandler on_press, Binding binding);
  ShortcutState(const ShortcutState&) = delete;
  ShortcutState& operator=(const ShortcutState&) = delete;

  // Makes `shortcut` (none: no shortcut) the one in force and stores it
  // under the kind's settings key; answers the argument. Fails with MESSAGE
  // "{} isn't a shortcut Velmo understands." for text that names no key
  // combination, or with the kind's refusal when the desktop will not give
  // it; both leave everything as it was. A settings file that cannot be
  // found or written fails with its AppError, the new shortcut staying in
  // force for this run. The lock is held throughout.
  Result<std::optional<std::string>> set(std::optional<std::string> shortcut,
                                         const runtime::PathService& paths);
  // The accelerator in force.
  std::optional<std::string> accelerator() const;
  // The accelerator refused at setup, once; none afterwards.
  std::optional<std::string> take_launch_failure();

 private:
  const ShortcutKind& kind_;
  platform::GlobalShortcuts& service_;
  const platform::ShortcutHandler on_press_;
  mutable std::mutex mu_;  // guards binding_
  Binding binding_;
};

// The managed states, one type each so that commands find them by type.
class CaptureShortcutState final : public ShortcutState {
 public:
  using ShortcutState::ShortcutState;
};
class FindShortcutState final : public ShortcutState {
 public:
  using ShortcutState::ShortcutState;
};

namespace capture_shortcut {

// Stores `accelerator` under `key` as a string, or null for none.
Result<void> save_under(const std::filesystem::path& file, std::string_view key,
                        const std::optional<std::string>& accelerator);

// Registers the combination `accelerator` names with `on_press`; fails with
// the parse reason or the desktop's.
std::expected<void, std::string> register_with_os(platform::GlobalShortcuts& service,
                                                  std::string_view accelerator,
                                                  platform::ShortcutHandler on_press);
// Gives the combination back; every failure is ignored.
void unregister_with_os(platform::GlobalShortcuts& service, std::string_view accelerator);

// Moves the registration from `current` to `next` (none: no shortcut).
// Texts naming the same combination, or both none: nothing to do. Else
// `next` is registered first and only then `current` given back, so a
// refusal (the desktop's reason) leaves `current` working.
std::expected<void, std::string> rebind(platform::GlobalShortcuts& service,
                                        const platform::ShortcutHandler& on_press,
                                        const std::optional<std::string>& current,
                                        const std::optional<std::string>& next);

// The Binding a shortcut starts with: none registers nothing; else
// `accelerator` is registered through `register_shortcut`, and a refusal
// writes "Quick Capture shortcut {} could not be registered: {}" (for
// either shortcut) and keeps it as the launch failure. Never fails.
Binding startup_binding(
    const std::optional<std::string>& accelerator,
    const std::function<std::expected<void, std::string>(std::string_view)>& register_shortcut,
    const LineWriter& write_line = write_to_stderr);

// The press handler of `kind`: on a key-down, marks the kind's timing label
// and summons its panel; a key-up does nothing.
platform::ShortcutHandler press_handler(const ShortcutKind& kind, AppWindows& windows);

// Setup: reads the kind's accelerator from the settings file (the default
// when the file's folder cannot be found), registers it and manages the
// kind's state. Never fails.
void init(runtime::ManagedStates& states, platform::GlobalShortcuts& service, AppWindows& windows,
          const runtime::PathService& paths, const LineWriter& write_line = write_to_stderr);

}  // namespace capture_shortcut

namespace find_panel {

// As capture_shortcut::init, for the find shortcut.
void init(runtime::ManagedStates& states, platform::GlobalShortcuts& service, AppWindows& windows,
          const runtime::PathService& paths, const LineWriter& write_line = write_to_stderr);

}  // namespace find_panel

}  // namespace velmo::shell

#endif  // VELMO_SHELL_SHORTCUTS_H_
