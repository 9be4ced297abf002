/*
 * Turns a shortcut written as text into modifier bits plus one X keysym name, and that pair into
 * GTK's notation. parse_accelerator cuts the text at "+", lower-cases each part and tries it as a
 * modifier first, then as a key, stopping at the first part it cannot accept. The tables are
 * searched by exact comparison with lower-case names, so the lowering has to come before the
 * lookups.
 */
#include "platform/accelerator.h"

#include <array>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace velmo::platform {
namespace {

// One row of a key table: the spelling in the shortcut text and the keysym name it becomes.
struct Name {
  std::string_view text;  // lower case
  std::string_view value;
};

// Several spellings share a bit, so "Cmd+Super+n" sets kCtrl twice and is no error.
constexpr std::array<std::pair<std::string_view, Modifier>, 12> kModifiers = {{
    {"cmdorctrl", kCtrl},
    {"commandorcontrol", kCtrl},
    {"commandorctrl", kCtrl},
    {"cmdorcontrol", kCtrl},
    {"cmd", kCtrl},
    {"command", kCtrl},
    {"super", kCtrl},
    {"ctrl", kSuper},
    {"control", kSuper},
    {"alt", kAlt},
    {"option", kAlt},
    {"shift", kShift},
}};

constexpr std::array<Name, 26> kNamedKeys = {{
    {"space", "space"},
    {"enter", "Return"},
    {"tab", "Tab"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"escape", "Escape"},
    {"arrowup", "Up"},
    {"arrowdown", "Down"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"comma", "comma"},
    {"period", "period"},
    {"slash", "slash"},
    {"semicolon", "semicolon"},
    {"quote", "apostrophe"},
    {"bracketleft", "bracketleft"},
    {"bracketright", "bracketright"},
    {"backslash", "backslash"},
    {"backquote", "grave"},
    {"minus", "minus"},
    {"equal", "equal"},
    {"plus", "plus"},
}};

// The keysym names of ASCII punctuation, from '!' upwards.
constexpr std::array<Name, 32> kPunctuation = {{
    {"!", "exclam"},       {"\"", "quotedbl"},   {"#", "numbersign"},  {"$", "dollar"},
    {"%", "percent"},      {"&", "ampersand"},   {"'", "apostrophe"},  {"(", "parenleft"},
    {")", "parenright"},   {"*", "asterisk"},    {"+", "plus"},        {",", "comma"},
    {"-", "minus"},        {".", "period"},      {"/", "slash"},       {":", "colon"},
    {";", "semicolon"},    {"<", "less"},        {"=", "equal"},       {">", "greater"},
    {"?", "question"},     {"@", "at"},          {"[", "bracketleft"}, {"\\", "backslash"},
    {"]", "bracketright"}, {"^", "asciicircum"}, {"_", "underscore"},  {"`", "grave"},
    {"{", "braceleft"},    {"|", "bar"},         {"}", "braceright"},  {"~", "asciitilde"},
}};

// Changes ASCII letters only, whatever the locale; the bytes of a UTF-8 character stay as they
// are.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// `text` in double quotes, with bytes outside printable ASCII as \xNN, so a
// reason never carries control characters into a log line.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned, because a negative char would reach %02x sign-extended and print ffffffc3 instead of
  // c3.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      // Room for the backslash, the x, two hex digits and the closing NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out + "\"";
}

std::optional<Modifier> modifier_of(std::string_view lowered) {
  for (const auto& [name, modifier] : kModifiers) {
    if (name == lowered) return modifier;
  }
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

// The keysym of a key part, already lower-cased; none for no key.
std::optional<std::string> keysym_of(std::string_view lowered) {
  if (lowered.size() == 1) {
    const char c = lowered[0];
    if (is_letter(c) || is_digit(c)) return std::string(lowered);
    for (const Name& name : kPunctuation) {
      if (name.text == lowered) return std::string(name.value);
    }
    return std::nullopt;
  }
  // "keyn" gives "n"; "keynn" has five characters and fails the size test.
  if (lowered.size() == 4 && lowered.starts_with("key") && is_letter(lowered[3])) {
    return std::string(1, lowered[3]);
  }
  if (lowered.size() == 6 && lowered.starts_with("digit") && is_digit(lowered[5])) {
    return std::string(1, lowered[5]);
  }
  // Single characters have returned above and parse_accelerator refuses empty parts, so lowered[1]
  // exists. At most two digits without a leading zero reach std::stoi, so it cannot throw. "f24"
  // gives "F24" and "f25" gives none; "f0" falls through to the named keys, which do not hold it.
  if (lowered[0] == 'f' && lowered.size() <= 3 && is_digit(lowered[1]) && lowered[1] != '0' &&
      (lowered.size() == 2 || is_digit(lowered[2]))) {
    const int number = std::stoi(std::string(lowered.substr(1)));
    if (number <= 24) return "F" + std::to_string(number);
    return std::nullopt;
  }
  for (const Name& name : kNamedKeys) {
    if (name.text == lowered) return std::string(name.value);
  }
  return std::nullopt;
}

// The parts of `text` split at "+", where a "+" that ends the text right
// after another "+" (or stands alone) is the plus key itself.
std::vector<std::string_view> parts_of(std::string_view text) {
  std::vector<std::string_view> parts;
  std::optional<std::string_view> plus_key;
  if (text == "+") return {text};
  // "Ctrl++" loses both plus signs here, leaving "Ctrl" to split, and gets "+" back as its last
  // part. "Ctrl+++" leaves "Ctrl+", whose empty second part the caller refuses.
  if (text.ends_with("++")) {
    // This view still points into the caller's text, so shortening the local view does not affect
    // it.
    plus_key = text.substr(text.size() - 1);
    text.remove_suffix(2);
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('+', start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (plus_key) parts.push_back(*plus_key);
  return parts;
}

}  // namespace

// Parts are read from left to right and the first bad one decides the reason. Modifiers may come
// in any order, even after the key, and may repeat.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  if (text.empty()) return std::unexpected("no key given");
  if (text.size() > kMaxAcceleratorText) return std::unexpected("longer than any shortcut");
  Accelerator accelerator;
  std::optional<std::string_view> key_part;
  for (std::string_view part : parts_of(text)) {
    if (part.empty()) return std::unexpected("an empty part between two \"+\"");
    const std::string lowered = lower(part);
    if (auto modifier = modifier_of(lowered)) {
      accelerator.modifiers |= *modifier;
      continue;
    }
    auto keysym = keysym_of(lowered);
    if (!keysym) return std::unexpected(quoted(part) + " is neither a key nor a modifier");
    // Even the same key twice, as in "n+n", is refused. The reason quotes both parts as they were
    // typed, which is why key_part keeps the original spelling and not the keysym.
    if (key_part) {
      return std::unexpected("two keys, " + quoted(*key_part) + " and " + quoted(part));
    }
    key_part = part;
    accelerator.keysym = std::move(*keysym);
  }
  if (!key_part) return std::unexpected("no key after the modifiers");
  return accelerator;
}

// Modifiers are written in a fixed order, whatever order they were typed in, so equal accelerators
// give equal names: "Shift+Alt+x" and "Alt+Shift+x" both become "<Alt><Shift>x".
std::string gtk_accelerator_name(const Accelerator& accelerator) {
  std::string name;
  if (accelerator.modifiers & kCtrl) name += "<Control>";
  if (accelerator.modifiers & kAlt) name += "<Alt>";
  if (accelerator.modifiers & kShift) name += "<Shift>";
  if (accelerator.modifiers & kSuper) name += "<Super>";
  return name + accelerator.keysym;
}

}  // namespace velmo::platform
