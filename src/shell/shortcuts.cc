/*
 * Keeps the app's global shortcuts in step with the desktop and the settings file. At startup
 * init_kind reads the configured accelerator, tries to register it and stores the outcome as a
 * Binding in a managed state. Later changes go through ShortcutState::set, which parses, rebinds
 * with the desktop, updates the Binding and then saves, in that order and under one lock. Capture
 * and find share this code and differ in their ShortcutKind and state type.
 */
#include "shell/shortcuts.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/accelerator.h"
#include "platform/place_words.h"
#include "runtime/timings.h"
#include "shell/app_settings.h"

namespace velmo::shell {

// The press handler keeps a reference to its kind, so a kind has to live as long as the
// registration, as these constants do. Each refusal must contain "{}", which refusal_text fills
// in.
const ShortcutKind kCaptureShortcutKind{
    .settings_key = kCaptureShortcutKey,
    .default_accelerator = kDefaultCaptureShortcut,
    .pressed_mark = "capture key",
    .panel = kCapturePanelSpec,
    .refusal =
        "{} wouldn't let Velmo use that shortcut. Another app or a system shortcut may "
        "already have it.",
};

const ShortcutKind kFindShortcutKind{
    .settings_key = kFindShortcutKey,
    .default_accelerator = kDefaultFindShortcut,
    .pressed_mark = "find key",
    .panel = kFindPanelSpec,
    .refusal =
        "{} wouldn't let Velmo use that shortcut. Another app, a system shortcut or Quick "
        "Capture may already have it.",
};

// Replaces the first "{}" only. A text without one would make replace throw, as find would give no
// position.
std::string refusal_text(const ShortcutKind& kind) {
  std::string text(kind.refusal);
  text.replace(text.find("{}"), 2, platform::place_word(platform::Place::kSystem));
  return text;
}

// A write may take only part of the line, so it repeats with the rest. An interrupted write is
// tried again; any other error, or no progress, drops the remainder instead of looping forever.
void write_to_stderr(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

namespace {

// `text` with bytes outside printable ASCII as \xNN: an accelerator read
// from the settings file never breaks or colours the line it is shown in.
std::string printable(std::string_view text) {
  std::string out;
  // Read as unsigned, so bytes from 0x80 up compare as large values and print as two digits: a
  // newline becomes \x0a, the byte 0xe9 becomes \xe9.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

// Whether two accelerator texts name the same key combination; both none
// counts as the same.
bool same_combination(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // With one side missing they differ; with both missing they match.
  if (!a || !b) return !a && !b;
  if (*a == *b) return true;
  // Different spellings are compared by what they parse to. A text that does not parse equals only
  // an identical text.
  auto left = platform::parse_accelerator(*a);
  auto right = platform::parse_accelerator(*b);
  return left && right && *left == *right;
}

std::optional<std::string> configured(const ShortcutKind& kind, const runtime::PathService& paths) {
  auto file = app_settings::path(paths);
  // Without a settings path the default applies, so the shortcut still works.
  if (!file) return std::string(kind.default_accelerator);
  return capture_shortcut::configured_under(*file, kind.settings_key, kind.default_accelerator);
}

// The same handler is used for the startup registration and then moved into the state, which needs
// it for each later rebind. The State type is the key under which commands find it again.
template <class State>
void init_kind(const ShortcutKind& kind, runtime::ManagedStates& states,
               platform::GlobalShortcuts& service, AppWindows& windows,
               const runtime::PathService& paths, const LineWriter& write_line) {
  platform::ShortcutHandler on_press = capture_shortcut::press_handler(kind, windows);
  Binding binding = capture_shortcut::startup_binding(
      configured(kind, paths),
      [&](std::string_view accelerator) {
        return capture_shortcut::register_with_os(service, accelerator, on_press);
      },
      write_line);
  states.manage<State>(kind, service, std::move(on_press), std::move(binding));
}

}  // namespace

ShortcutState::ShortcutState(const ShortcutKind& kind, platform::GlobalShortcuts& service,
                             platform::ShortcutHandler on_press, Binding binding)
    : kind_(kind),
      service_(service),
      on_press_(std::move(on_press)),
      binding_(std::move(binding)) {}

Result<std::optional<std::string>> ShortcutState::set(std::optional<std::string> shortcut,
                                                      const runtime::PathService& paths) {
  // Checked before the lock and the desktop are touched, so text that cannot be parsed changes
  // nothing.
  if (shortcut && !platform::parse_accelerator(*shortcut)) {
    return std::unexpected(
        AppError::message_only(*shortcut + " isn't a shortcut Velmo understands."));
  }
  // Held through the save as well, so two changes cannot interleave and leave the file with a
  // different shortcut than the desktop.
  std::lock_guard lock(mu_);
  if (!capture_shortcut::rebind(service_, on_press_, binding_.accelerator, shortcut)) {
    return std::unexpected(AppError::message_only(refusal_text(kind_)));
  }
  // Follows what the desktop now has, whatever happens to the file: if saving fails, the caller
  // gets the error while the new accelerator stays in force. The startup failure no longer matters
  // after a successful change.
  binding_.accelerator = shortcut;
  binding_.launch_failure.reset();
  auto file = app_settings::path(paths);
  if (!file) return std::unexpected(file.error());
  if (auto saved = capture_shortcut::save_under(*file, kind_.settings_key, shortcut); !saved) {
    return std::unexpected(saved.error());
  }
  return shortcut;
}

std::optional<std::string> ShortcutState::accelerator() const {
  std::lock_guard lock(mu_);
  return binding_.accelerator;
}

std::optional<std::string> ShortcutState::take_launch_failure() {
  std::lock_guard lock(mu_);
  // Reading clears it, so a second call answers none.
  return std::exchange(binding_.launch_failure, std::nullopt);
}

namespace capture_shortcut {

Result<void> save_under(const std::filesystem::path& file, std::string_view key,
                        const std::optional<std::string>& accelerator) {
  return app_settings::write_key(
      file, key, accelerator ? nlohmann::json(*accelerator) : nlohmann::json(nullptr));
}

std::expected<void, std::string> register_with_os(platform::GlobalShortcuts& service,
                                                  std::string_view accelerator,
                                                  platform::ShortcutHandler on_press) {
  auto parsed = platform::parse_accelerator(accelerator);
  if (!parsed) return std::unexpected(parsed.error());
  return service.register_shortcut(*parsed, std::move(on_press));
}

void unregister_with_os(platform::GlobalShortcuts& service, std::string_view accelerator) {
  // Text that does not parse is skipped, and the desktop's answer is ignored, since by then the
  // new shortcut is already registered.
  if (auto parsed = platform::parse_accelerator(accelerator)) {
    (void)service.unregister_shortcut(*parsed);
  }
}

std::expected<void, std::string> rebind(platform::GlobalShortcuts& service,
                                        const platform::ShortcutHandler& on_press,
                                        const std::optional<std::string>& current,
                                        const std::optional<std::string>& next) {
  // The same keys in another spelling need no new registration, which would collide with the one
  // already held.
  if (same_combination(current, next)) return {};
  // The new shortcut is registered before the old one is released, so a refusal leaves the old one
  // working. With no next shortcut, only the release happens.
  if (next) {
    if (auto registered = register_with_os(service, *next, on_press); !registered) {
      return registered;
    }
  }
  if (current) unregister_with_os(service, *current);
  return {};
}

Binding startup_binding(
    const std::optional<std::string>& accelerator,
    const std::function<std::expected<void, std::string>(std::string_view)>& register_shortcut,
    const LineWriter& write_line) {
  // No configured accelerator is a valid choice: nothing is registered, logged or recorded as a
  // failure.
  if (!accelerator) return {};
  auto registered = register_shortcut(*accelerator);
  if (registered) return Binding{accelerator, std::nullopt};
  write_line("Quick Capture shortcut " + printable(*accelerator) +
             " could not be registered: " + printable(registered.error()) + "\n");
  // Nothing is in force, but the refused text is kept for take_launch_failure to report.
  return Binding{std::nullopt, accelerator};
}

platform::ShortcutHandler press_handler(const ShortcutKind& kind, AppWindows& windows) {
  return [&kind, &windows](platform::KeyState state) {
    // Releasing the key also arrives here and is ignored, so the panel is not asked for a second
    // time.
    if (state != platform::KeyState::kDown) return;
    runtime::timings::mark(kind.pressed_mark);
    windows.show_panel(kind.panel);
  };
}

void init(runtime::ManagedStates& states, platform::GlobalShortcuts& service, AppWindows& windows,
          const runtime::PathService& paths, const LineWriter& write_line) {
  init_kind<CaptureShortcutState>(kCaptureShortcutKind, states, service, windows, paths,
                                  write_line);
}

}  // namespace capture_shortcut

namespace find_panel {

// Kept apart from the capture shortcut by its own state type, so both can be managed side by side.
void init(runtime::ManagedStates& states, platform::GlobalShortcuts& service, AppWindows& windows,
          const runtime::PathService& paths, const LineWriter& write_line) {
  init_kind<FindShortcutState>(kFindShortcutKind, states, service, windows, paths, write_line);
}

}  // namespace find_panel

}  // namespace velmo::shell
