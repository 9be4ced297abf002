// FindOpen: the note a person chose in the find panel, as find_open_note
// takes it and "velmo:find-open" carries it to every window.
#ifndef VELMO_SHELL_FIND_OPEN_H_
#define VELMO_SHELL_FIND_OPEN_H_

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmo::shell {

struct FindOpen {
  std::string path;                      // vault-relative path of the note
  std::optional<std::uint32_t> line;     // line to reveal
  std::optional<std::string> line_text;  // that line's text
  bool new_tab = false;                  // open in a new tab

  // {"path", "line", "lineText", "newTab"} in that order, every key
  // present (null for what is absent).
  nlohmann::ordered_json to_json() const;

  // Reads the object form (other keys ignored; "path" and "newTab"
  // required, "line" and "lineText" may be absent or null) or an array of
  // exactly those four values in that order. The error names what is wrong.
  static std::expected<FindOpen, std::string> from_json(const nlohmann::ordered_json& value);

  friend bool operator==(const FindOpen&, const FindOpen&) = default;
};

}  // namespace velmo::shell

#endif  // VELMO_SHELL_FIND_OPEN_H_
