/*
 * Answers the operations that a page calls by service and operation name. route checks permission,
 * looks the pair up in kOperations, parses the arguments and packs everything into a Call for the
 * row's handler. A handler either returns an Outcome, which route sends as the answer, or starts a
 * dialog and moves the reply into its callback. The reply must be used once, so a handler of the
 * second kind may fail only before it gives the reply away.
 */
#include "shell/builtin_operations.h"

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/bridge_texts.h"
#include "shell/capability.h"
#include "shell/main_window.h"

namespace velmo::shell {
namespace {

using Json = nlohmann::json;
using platform::Answer;
using platform::Resolver;

// What one operation needs: its reply, the calling window, its arguments
// and the app's pieces.
struct Call {
  // The references point at what BuiltinOperations holds, and the Call itself lasts only until
  // route returns. A callback that runs later must therefore own what it uses, as the dialog
  // callbacks own the reply.
  platform::Desktop& desktop;
  // Empty when the app has no page services. Handlers use it unchecked, because route refuses rows
  // marked needs_services in that case.
  const std::optional<platform::PageServices>& services;
  const runtime::PathService& paths;
  std::string window;
  std::string name;  // "<service> <operation>", for texts
  Json args;
  Resolver reply;
};

// An operation's answer: its JSON result, or a refusal's text.
using Outcome = std::expected<Json, std::string>;

// The false marks a failure; the text travels as a JSON string, quoted and escaped.
Answer refusal(std::string_view text) { return {false, Json(text).dump()}; }

Answer answer_of(const Outcome& outcome) {
  if (!outcome) return refusal(outcome.error());
  // Bytes that are not valid UTF-8, as a file path can contain, are replaced instead of making
  // dump throw.
  return {true, outcome->dump(-1, ' ', false, Json::error_handler_t::replace)};
}

std::string invalid(const Call& call, std::string_view why) {
  return "invalid args for " + call.name + ": " + std::string(why);
}

// The text under `key`: absent or null gives `fallback`; another type is
// refused.
std::expected<std::string, std::string> text_arg(const Call& call, std::string_view key,
                                                 std::string fallback = {}) {
  auto it = call.args.find(std::string(key));
  if (it == call.args.end() || it->is_null()) return fallback;
  // A wrong type is an error even though the argument is optional, so a caller's mistake is not
  // hidden by the fallback.
  if (!it->is_string()) {
    return std::unexpected(invalid(call, "`" + std::string(key) + "` must be a string"));
  }
  return it->get<std::string>();
}

// The text under `key`, which must be there.
std::expected<std::string, std::string> required_text(const Call& call, std::string_view key) {
  auto it = call.args.find(std::string(key));
  // Null counts as missing here, but an empty string is accepted.
  if (it == call.args.end() || !it->is_string()) {
    return std::unexpected(invalid(call, "missing string `" + std::string(key) + "`"));
  }
  return it->get<std::string>();
}

// The payload's JSON text: null when absent.
std::string payload_of(const Call& call) {
  auto it = call.args.find("payload");
  if (it == call.args.end()) return "null";
  return it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<std::string, std::string> event_name(const Call& call) {
  auto name = required_text(call, "event");
  if (!name) return name;
  // Tries the name out by building a script with a dummy payload; an empty script means that the
  // name is unusable. This way the check cannot differ from what event_script accepts.
  if (platform::event_script(*name, "null").empty()) {
    return std::unexpected(invalid(call, "`event` is not an event name"));
  }
  return name;
}

Outcome emit(Call& call) {
  auto name = event_name(call);
  if (!name) return std::unexpected(name.error());
  // Without a target, the event is not tied to one window. The name was checked above and the
  // payload is already JSON text.
  call.desktop.emit(std::nullopt, std::move(*name), payload_of(call));
  // Becomes JSON null: the operation succeeded and has nothing to report.
  return nullptr;
}

Outcome emit_to(Call& call) {
  auto target = required_text(call, "target");
  if (!target) return std::unexpected(target.error());
  // The name is checked before the window is looked up, so a bad name is refused even when the
  // target does not exist.
  auto name = event_name(call);
  if (!name) return std::unexpected(name.error());
  // An event for a window that is not there (a panel not built yet) is
  // dropped, as it would be by a window that is not listening.
  if (call.desktop.has_window(*target)) {
    call.desktop.emit(std::move(*target), std::move(*name), payload_of(call));
  }
  return nullptr;
}

Outcome open_url(Call& call) {
  auto url = required_text(call, "url");
  if (!url) return std::unexpected(url.error());
  // Must come before the opener is called: the address comes from the page, and this is where
  // disallowed ones are stopped.
  if (!opener_may_open(*url)) return std::unexpected("opener open-url is not allowed for " + *url);
  auto opened = call.services->opener.open_url(*url);
  if (!opened) return std::unexpected("could not open " + *url + ": " + opened.error());
  return nullptr;
}

// A dialog belongs to a window the person can see: a hidden one's goes to
// the main window.
std::string dialog_parent(const Call& call) {
  if (call.desktop.is_window_visible(call.window)) return call.window;
  return std::string(kMainWindow);
}

// Wraps the reply for a path dialog. A path is answered as a string and no path as null, which is
// a success and not a refusal. The closure owns the reply, since the Call is gone by the time the
// person chooses.
platform::PathChoice path_reply(Resolver reply) {
  return [reply = std::move(reply)](std::optional<std::string> path) mutable {
    reply(answer_of(path ? Json(*path) : Json(nullptr)));
  };
}

// Answers later; the reply has moved into the dialog.
struct Later {};
using Started = std::expected<Later, std::string>;

Started choose_folder(Call& call) {
  auto title = text_arg(call, "title");
  if (!title) return std::unexpected(title.error());
  auto start = text_arg(call, "defaultPath");
  if (!start) return std::unexpected(start.error());
  // Both arguments have been checked by now. From here on the reply belongs to the dialog, so no
  // refusal may follow.
  call.services->dialogs.choose_folder(dialog_parent(call), {std::move(*title), std::move(*start)},
                                       path_reply(std::move(call.reply)));
  return Later{};
}

// Absent or null gives an empty list. One malformed entry refuses the whole argument, so the
// dialog does not open with some filters silently missing.
std::expected<std::vector<platform::FileFilter>, std::string> filters_of(const Call& call) {
  std::vector<platform::FileFilter> filters;
  auto it = call.args.find("filters");
  if (it == call.args.end() || it->is_null()) return filters;
  // One text serves every malformed shape below.
  const std::string bad = invalid(call, "`filters` must be a list of {name, extensions}");
  if (!it->is_array()) return std::unexpected(bad);
  for (const Json& entry : *it) {
    // Checked first because the lookups below make sense only on an object.
    if (!entry.is_object()) return std::unexpected(bad);
    auto name = entry.find("name");
    auto extensions = entry.find("extensions");
    if (name == entry.end() || !name->is_string() || extensions == entry.end() ||
        !extensions->is_array()) {
      return std::unexpected(bad);
    }
    platform::FileFilter filter{name->get<std::string>(), {}};
    for (const Json& extension : *extensions) {
      if (!extension.is_string()) return std::unexpected(bad);
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

Started choose_save_path(Call& call) {
  auto title = text_arg(call, "title");
  if (!title) return std::unexpected(title.error());
  auto start = text_arg(call, "defaultPath");
  if (!start) return std::unexpected(start.error());
  auto filters = filters_of(call);
  if (!filters) return std::unexpected(filters.error());
  platform::SaveDialog dialog{std::move(*title), {}, {}, std::move(*filters)};
  // A start path that is no folder proposes its last part as the name.
  std::error_code error;
  const std::filesystem::path start_path(*start);
  // An empty start is passed on as it is. A path that cannot be examined counts as no folder,
  // since the error code form returns false instead of throwing.
  if (start->empty() || std::filesystem::is_directory(start_path, error)) {
    dialog.start_folder = std::move(*start);
  } else {
    // "/home/a/report.pdf" opens in "/home/a" and proposes "report.pdf". A folder that does not
    // exist is split the same way, its last part becoming the proposed name.
    dialog.start_folder = start_path.parent_path().string();
    dialog.file_name = start_path.filename().string();
  }
  call.services->dialogs.choose_save_path(dialog_parent(call), std::move(dialog),
                                          path_reply(std::move(call.reply)));
  return Later{};
}

// Checks every argument before opening anything. The answer is true or false, as the dialog
// reports it.
Started show_message(Call& call) {
  auto message = required_text(call, "message");
  if (!message) return std::unexpected(message.error());
  auto title = text_arg(call, "title");
  if (!title) return std::unexpected(title.error());
  auto kind_name = text_arg(call, "kind", "info");
  if (!kind_name) return std::unexpected(kind_name.error());
  auto buttons = text_arg(call, "buttons", "okCancel");
  if (!buttons) return std::unexpected(buttons.error());

  platform::MessageKind kind = platform::MessageKind::kInfo;
  if (*kind_name == "warning") {
    kind = platform::MessageKind::kWarning;
  } else if (*kind_name == "error") {
    kind = platform::MessageKind::kError;
  } else if (*kind_name != "info") {
    return std::unexpected(invalid(call, "`kind` must be \"info\", \"warning\" or \"error\""));
  }
  // The button set only supplies default labels. With "yesNo" and an okLabel of "Delete", the
  // dialog shows "Delete" and "No".
  std::pair<std::string, std::string> labels;
  if (*buttons == "okCancel") {
    labels = {"OK", "Cancel"};
  } else if (*buttons == "yesNo") {
    labels = {"Yes", "No"};
  } else {
    return std::unexpected(invalid(call, "`buttons` must be \"okCancel\" or \"yesNo\""));
  }
  auto confirm = text_arg(call, "okLabel", labels.first);
  if (!confirm) return std::unexpected(confirm.error());
  auto cancel = text_arg(call, "cancelLabel", labels.second);
  if (!cancel) return std::unexpected(cancel.error());

  platform::MessageDialog dialog{std::move(*title), std::move(*message), kind, std::move(*confirm),
                                 std::move(*cancel)};
  call.services->dialogs.show_message(
      dialog_parent(call), std::move(dialog),
      [reply = std::move(call.reply)](bool yes) mutable { reply(answer_of(Json(yes))); });
  return Later{};
}

// Like the other window operations, it acts on the calling window recorded in the invocation, not
// on one named in the arguments.
Outcome close_window(Call& call) {
  call.services->windows.close_window(call.window);
  return nullptr;
}

Outcome minimize_window(Call& call) {
  call.services->windows.minimize_window(call.window);
  return nullptr;
}

Outcome toggle_maximize(Call& call) {
  call.services->windows.toggle_maximize_window(call.window);
  return nullptr;
}

Outcome start_dragging(Call& call) {
  call.services->windows.start_window_drag(call.window);
  return nullptr;
}

Outcome set_theme(Call& call) {
  auto theme = text_arg(call, "theme");
  if (!theme) return std::unexpected(theme.error());
  // Used when `theme` is absent, null or empty: the window then takes the desktop's current
  // appearance.
  platform::Appearance appearance = call.desktop.appearance();
  if (*theme == "light") {
    appearance = platform::Appearance::kLight;
  } else if (*theme == "dark") {
    appearance = platform::Appearance::kDark;
  } else if (!theme->empty()) {
    return std::unexpected(invalid(call, "`theme` must be \"light\", \"dark\" or null"));
  }
  // The background is derived from the same appearance, so the two change together.
  call.services->windows.set_window_theme(call.window, appearance, main_background(appearance));
  return nullptr;
}

Outcome resolve_directory(Call& call) {
  auto directory = required_text(call, "directory");
  if (!directory) return std::unexpected(directory.error());
  // A placeholder, because the type has to hold something; each branch below replaces it or
  // returns.
  runtime::PathService::Folder folder = std::unexpected(std::string());
  if (*directory == "desktop") {
    folder = call.paths.desktop();
  } else if (*directory == "home") {
    folder = call.paths.home();
  } else {
    return std::unexpected(invalid(call, "unknown directory \"" + *directory + "\""));
  }
  // The directory was known but could not be found; the path service's own text becomes the
  // refusal.
  if (!folder) return std::unexpected(folder.error());
  return folder->string();
}

// One row of the table: an operation answered at once, or one that answers
// later through the call's reply.
struct Operation {
  // Each row sets exactly one of `now` and `later`, and route picks the call by which one is
  // there.
  std::string_view service;
  std::string_view operation;
  Outcome (*now)(Call&) = nullptr;
  Started (*later)(Call&) = nullptr;
  bool needs_services = true;  // reaches the opener, dialogs or window buttons
};

// Adding an operation takes a handler and a row here, but it is also refused until is_permitted
// allows it. Only rows whose handler leaves call.services alone may set the last field to false.
constexpr auto kOperations = std::to_array<Operation>({
    {"events", "emit", emit, nullptr, false},
    {"events", "emit-to", emit_to, nullptr, false},
    {"opener", "open-url", open_url},
    {"dialog", "open", nullptr, choose_folder},
    {"dialog", "save", nullptr, choose_save_path},
    {"dialog", "message", nullptr, show_message},
    {"window", "close", close_window},
    {"window", "minimize", minimize_window},
    {"window", "toggle-maximize", toggle_maximize},
    {"window", "drag-region-toggle-maximize", toggle_maximize},
    {"window", "start-dragging", start_dragging},
    {"window", "set-theme", set_theme},
    {"path", "resolve-directory", resolve_directory, nullptr, false},
});

// Both names must match exactly. The pointer refers to the static table, so it stays valid; null
// means that there is no such operation.
const Operation* find_operation(std::string_view service, std::string_view operation) {
  for (const Operation& row : kOperations) {
    if (row.service == service && row.operation == operation) return &row;
  }
  return nullptr;
}

}  // namespace

// `services` may be empty; events and path lookups still work then, while the other operations are
// refused as not available.
BuiltinOperations::BuiltinOperations(platform::Desktop& desktop,
                                     std::optional<platform::PageServices> services,
                                     const runtime::PathService& paths)
    : desktop_(desktop), services_(std::move(services)), paths_(paths) {}

void BuiltinOperations::route(platform::Invocation&& invocation, Resolver& resolver) {
  std::string name = invocation.service + " " + invocation.operation;
  // Comes first, so a call that is not permitted gets the same refusal whether or not the
  // operation exists.
  if (!is_permitted(invocation.window, invocation.service, invocation.operation)) {
    return resolver(refusal(name + " is not allowed"));
  }
  const Operation* row = find_operation(invocation.service, invocation.operation);
  if (row == nullptr || (row->needs_services && !services_)) {
    return resolver(refusal(name + " is not available"));
  }
  // Empty text stands for no arguments. Parsing does not throw: malformed text gives a discarded
  // value, which is no object, so it is refused below just like valid JSON such as "[1]".
  Json args = invocation.args_json.empty() ? Json::object()
                                           : Json::parse(invocation.args_json, nullptr, false);
  if (!args.is_object()) {
    return resolver(refusal("invalid args for " + name + ": expected a JSON object"));
  }
  // Moves the window, name, arguments and resolver out of their sources. From here on, answers
  // must go through call.reply.
  Call call{
      desktop_,        services_,          paths_, std::move(invocation.window), std::move(name),
      std::move(args), std::move(resolver)};
  if (row->now != nullptr) {
    Outcome outcome = row->now(call);
    call.reply(answer_of(outcome));
    return;
  }
  Started started = row->later(call);
  // A failed start has not moved the reply, so it can still be used here. After a successful one
  // it belongs to the dialog, and route must not touch it.
  if (!started) call.reply(refusal(started.error()));
}

}  // namespace velmo::shell
