// The texts the script bridge answers by itself, the same on every desktop.
#ifndef VELMO_PLATFORM_BRIDGE_TEXTS_H_
#define VELMO_PLATFORM_BRIDGE_TEXTS_H_

#include <string>
#include <string_view>

namespace velmo::platform {

// The rejection of a command nobody handles: the JSON string
// "command <name> not found".
std::string command_not_found_json(std::string_view command);

// The one text the page's bridge receives for an answer: the JSON object
// {"ok":true,"value":<result>} or {"ok":false,"error":<rejection>}, built
// from the answer's JSON text without parsing it again.
std::string answer_envelope(bool ok, std::string_view json);

// The script that dispatches the page event `name` with `payload_json` as
// its `detail` on the page's window, or none when `name` is not an event
// name (lower-case letters, digits, ':' and '-').
std::string event_script(std::string_view name, std::string_view payload_json);

}  // namespace velmo::platform

#endif  // VELMO_PLATFORM_BRIDGE_TEXTS_H_
