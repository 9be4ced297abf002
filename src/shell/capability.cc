/*
 * Decides what a page may ask of the shell from constant tables, with no state that changes at run
 * time. Each service has an array of operation names, and kGrants ties the service's name to that
 * array. is_permitted looks up the window, then the service, then the operation, and refuses at
 * the first one it does not find. The opener needs a second step: its caller must also pass the
 * URL to opener_may_open, since is_permitted never sees arguments.
 */
#include "shell/capability.h"

#include <algorithm>
#include <array>

namespace velmo::shell {
namespace {

using namespace std::string_view_literals;

// Labels are compared whole and with case, so a new window's pages can call nothing built in until
// its label is added here.
constexpr auto kWindows = std::to_array({"main"sv, "find"sv, "capture"sv});

constexpr auto kApplication = std::to_array({
    "name"sv,
    "version"sv,
    "identifier"sv,
    "bundle-type"sv,
    "shell-version"sv,
    "supports-multiple-windows"sv,
    "register-listener"sv,
    "remove-listener"sv,
});
constexpr auto kEvents = std::to_array({"emit"sv, "emit-to"sv, "listen"sv, "unlisten"sv});
constexpr auto kDialog = std::to_array({"message"sv, "open"sv, "save"sv});
constexpr auto kOpener = std::to_array({"open-url"sv});
constexpr auto kPath = std::to_array({
    "basename"sv,
    "dirname"sv,
    "extname"sv,
    "is-absolute"sv,
    "join"sv,
    "normalize"sv,
    "resolve"sv,
    "resolve-directory"sv,
});
// A name here only grants the call; BuiltinOperations still answers "is not available" for those
// it does not carry. A name left out, such as "set-title", is refused as not allowed.
constexpr auto kWindow = std::to_array({
    // Read-only queries.
    "title"sv,
    "theme"sv,
    "inner-size"sv,
    "outer-size"sv,
    "inner-position"sv,
    "outer-position"sv,
    "scale-factor"sv,
    "current-monitor"sv,
    "primary-monitor"sv,
    "monitor-from-point"sv,
    "available-monitors"sv,
    "cursor-position"sv,
    "is-fullscreen"sv,
    "is-minimized"sv,
    "is-maximized"sv,
    "is-focused"sv,
    "is-decorated"sv,
    "is-resizable"sv,
    "is-maximizable"sv,
    "is-minimizable"sv,
    "is-closable"sv,
    "is-visible"sv,
    "is-enabled"sv,
    "is-always-on-top"sv,
    "all-windows"sv,
    "activity-name"sv,
    "scene-name"sv,
    // The double click on a window-drag region.
    "drag-region-toggle-maximize"sv,
    // Actions.
    "close"sv,
    "minimize"sv,
    "set-focus"sv,
    "set-theme"sv,
    "show"sv,
    "start-dragging"sv,
    "toggle-maximize"sv,
});
constexpr auto kWebView = std::to_array({
    "all-web-views"sv,
    "position"sv,
    "size"sv,
    "toggle-developer-tools"sv,
});
constexpr auto kMenu = std::to_array({
    "new"sv,
    "append"sv,
    "prepend"sv,
    "insert"sv,
    "remove"sv,
    "remove-at"sv,
    "items"sv,
    "get"sv,
    "text"sv,
    "set-text"sv,
    "set-accelerator"sv,
    "set-enabled"sv,
    "is-enabled"sv,
    "set-checked"sv,
    "is-checked"sv,
    "set-icon"sv,
    "popup"sv,
    "create-default"sv,
    "set-as-application-menu"sv,
    "set-as-window-menu"sv,
    "set-as-help-menu"sv,
});
constexpr auto kMenuBarItem = std::to_array({
    "new"sv,
    "get-by-id"sv,
    "remove-by-id"sv,
    "set-icon"sv,
    "set-icon-as-template"sv,
    "set-menu"sv,
    "set-title"sv,
    "set-tooltip"sv,
    "set-visible"sv,
    "set-show-menu-on-left-click"sv,
    "set-temporary-folder"sv,
});
constexpr auto kImage = std::to_array({"new"sv, "from-bytes"sv, "from-path"sv, "rgba"sv, "size"sv});
constexpr auto kResources = std::to_array({"close"sv});

// The spans point into the arrays above, which live as long as the program. A service must have
// one row only: the lookup stops at the first match, so operations in a second row would never be
// found.
constexpr auto kGrants = std::to_array<GrantedService>({
    {"application", kApplication},
    {"events", kEvents},
    {"dialog", kDialog},
    {"opener", kOpener},
    {"path", kPath},
    {"window", kWindow},
    {"web-view", kWebView},
    {"menu", kMenu},
    {"menu-bar-item", kMenuBarItem},
    {"image", kImage},
    {"resources", kResources},
});

}  // namespace

std::span<const GrantedService> granted_services() { return kGrants; }

// For ("main", "window", "set-size") the window and the service are found but the operation is
// not, so the result is false. An empty string matches no entry and is refused as well.
bool is_permitted(std::string_view window, std::string_view service, std::string_view operation) {
  if (std::ranges::find(kWindows, window) == kWindows.end()) return false;
  auto grant = std::ranges::find(kGrants, service, &GrantedService::service);
  if (grant == kGrants.end()) return false;
  return std::ranges::find(grant->operations, operation) != grant->operations.end();
}

bool opener_may_open(std::string_view url) {
  constexpr std::string_view kPrefix = "https://";
  if (url.size() <= kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    const char c = url[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kPrefix[i]) return false;
  }
  return true;
}

}  // namespace velmo::shell
