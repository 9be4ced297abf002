// DesktopEventSink: the runtime's EventSink over the desktop's windows.
#ifndef VELMO_SHELL_DESKTOP_EVENT_SINK_H_
#define VELMO_SHELL_DESKTOP_EVENT_SINK_H_

#include "platform/desktop.h"
#include "runtime/event_sink.h"

namespace velmo::shell {

class DesktopEventSink final : public runtime::EventSink {
 public:
  explicit DesktopEventSink(platform::Desktop& desktop) : desktop_(desktop) {}

  // Writes the payload as JSON (bytes that are not UTF-8 replaced) and hands
  // it to the desktop, which delivers it on the main thread.
  void emit(const runtime::EventTarget& target, std::string_view name,
            const nlohmann::ordered_json& payload) override;

 private:
  platform::Desktop& desktop_;
};

}  // namespace velmo::shell

#endif  // VELMO_SHELL_DESKTOP_EVENT_SINK_H_
