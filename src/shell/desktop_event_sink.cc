/*
 * Turns an event's payload into one line of compact JSON and passes it to the desktop with the
 * target's window.
 */
#include "shell/desktop_event_sink.h"

#include <nlohmann/json.hpp>

namespace velmo::shell {

void DesktopEventSink::emit(const runtime::EventTarget& target, std::string_view name,
                            const nlohmann::ordered_json& payload) {
  desktop_.emit(target.window, std::string(name),
                payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace velmo::shell
