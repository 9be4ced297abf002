/*
 * Builds the JSON answers and the event script as plain strings. JSON passed in is inserted as it
 * stands, so callers must supply one complete value; an empty one becomes null.
 */
#include "platform/bridge_texts.h"

#include <nlohmann/json.hpp>

namespace velmo::platform {

std::string command_not_found_json(std::string_view command) {
  // With the replace handler, invalid UTF-8 in the command becomes U+FFFD instead of making dump
  // throw.
  return nlohmann::json("command " + std::string(command) + " not found")
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string answer_envelope(bool ok, std::string_view json) {
  std::string out = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  out += json.empty() ? std::string_view("null") : json;
  out += '}';
  return out;
}

std::string event_script(std::string_view name, std::string_view payload_json) {
  // An empty result means the name was refused.
  if (name.empty()) return {};
  for (char c : name) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '-';
    if (!fits) return {};
  }
  // The name is plain by the check above; JSON is a JavaScript expression.
  std::string script = "window.dispatchEvent(new CustomEvent(\"";
  script += name;
  script += "\",{detail:";
  script += payload_json.empty() ? std::string_view("null") : payload_json;
  script += "}));";
  return script;
}

}  // namespace velmo::platform
