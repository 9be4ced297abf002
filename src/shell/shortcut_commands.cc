/*
 * Connects the page's shortcut commands to the capture and find shortcut states held by the app.
 * Each command fetches its state by type from the call and answers an accelerator, or JSON null
 * for none.
 */
#include "shell/shortcut_commands.h"

#include "shell/shortcuts.h"

namespace velmo::shell {
namespace {

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// One body serves both shortcuts; the State type alone selects which is changed.
template <class State>
runtime::CommandOutcome set_shortcut(runtime::CommandCall& call) {
  auto shortcut = call.optional_string("shortcut");
  // An argument of the wrong type is returned as it is, before any state is touched, while the
  // state's own errors go through runtime::fail.
  if (!shortcut) return std::unexpected(shortcut.error());
  auto set = call.state<State>().set(std::move(*shortcut), call.paths());
  if (!set) return runtime::fail(set.error());
  return text_or_null(*set);
}

}  // namespace

runtime::CommandOutcome set_capture_shortcut(runtime::CommandCall& call) {
  return set_shortcut<CaptureShortcutState>(call);
}

runtime::CommandOutcome get_capture_shortcut(runtime::CommandCall& call) {
  return text_or_null(call.state<CaptureShortcutState>().accelerator());
}

runtime::CommandOutcome take_capture_shortcut_failure(runtime::CommandCall& call) {
  return text_or_null(call.state<CaptureShortcutState>().take_launch_failure());
}

runtime::CommandOutcome set_find_shortcut(runtime::CommandCall& call) {
  return set_shortcut<FindShortcutState>(call);
}

runtime::CommandOutcome get_find_shortcut(runtime::CommandCall& call) {
  return text_or_null(call.state<FindShortcutState>().accelerator());
}

runtime::CommandOutcome take_find_shortcut_failure(runtime::CommandCall& call) {
  return text_or_null(call.state<FindShortcutState>().take_launch_failure());
}

}  // namespace velmo::shell
