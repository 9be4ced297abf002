// Accelerators: key combinations written as text, modifier names and one
// key joined by "+" ("CmdOrCtrl+Alt+N", "Ctrl+Shift+KeyN", "CmdOrCtrl+["),
// as the settings file stores them and the front end records them.
//
// Modifier names, letter case ignored, mapped to this desktop's keys the way
// the front end shows them: "CmdOrCtrl", "CommandOrControl",
// "CommandOrCtrl", "CmdOrControl", "Cmd", "Command" and "Super" are Ctrl;
// "Ctrl" and "Control" are Super; "Alt" and "Option" are Alt; "Shift" is
// Shift.
//
// Keys, letter case ignored: a letter, a digit or an ASCII punctuation
// character as itself ("+" as the last part, "Ctrl++", or "Plus"); the
// key codes "KeyA" to "KeyZ" and "Digit0" to "Digit9"; "F1" to "F24"; and
// the named keys "Space", "Enter", "Tab", "Backspace", "Delete", "Escape",
// "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End",
// "PageUp", "PageDown", "Comma", "Period", "Slash", "Semicolon", "Quote",
// "BracketLeft", "BracketRight", "Backslash", "Backquote", "Minus",
// "Equal".
#ifndef VELMO_PLATFORM_ACCELERATOR_H_
#define VELMO_PLATFORM_ACCELERATOR_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velmo::platform {

// Modifier bits of an Accelerator.
enum Modifier : std::uint8_t {
  kCtrl = 1 << 0,
  kAlt = 1 << 1,
  kShift = 1 << 2,
  kSuper = 1 << 3,
};

// One key combination, as the desktop's key handling names it.
struct Accelerator {
  std::uint8_t modifiers = 0;  // Modifier bits
  std::string keysym;          // the key's X keysym name: "n", "space", "F1", "bracketleft"
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Longest accelerator text accepted; anything longer is no combination.
inline constexpr std::size_t kMaxAcceleratorText = 128;

// Reads `text` by the rules above. Fails with a short reason (no key, an
// unknown part, two keys, an empty part) that reads well after a colon.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// `accelerator` in GTK's notation ("<Control><Alt>n"), as GTK's own key
// bindings and the global-shortcut grabber read it.
std::string gtk_accelerator_name(const Accelerator& accelerator);

}  // namespace velmo::platform

#endif  // VELMO_PLATFORM_ACCELERATOR_H_
