// The windows' capability: which of the shell's built-in operations the
// pages of the app's windows ("main", "find", "capture") may call through
// the script bridge. The program's own commands are not subject to it:
// every window may call every one of them.
//
// Everything not granted here is refused, among it the global-shortcut and
// update services (the back end uses both itself), opening paths and
// revealing files (the program's own commands do that), and creating
// windows or web views from a page.
#ifndef VELMO_SHELL_CAPABILITY_H_
#define VELMO_SHELL_CAPABILITY_H_

#include <span>
#include <string_view>

namespace velmo::shell {

// One built-in service and the operations of it that are granted.
struct GrantedService {
  std::string_view service;                      // "window", "dialog", ...
  std::span<const std::string_view> operations;  // "close", "minimize", ...
};

// Every grant, service by service.
std::span<const GrantedService> granted_services();

// Whether a page of the window `window` may call `operation` of the shell's
// built-in `service`. The opener's "open-url" is granted only for the URLs
// that opener_may_open accepts.
bool is_permitted(std::string_view window, std::string_view service, std::string_view operation);

// Whether the opener may open `url` for a page: web addresses of the https
// scheme only ("https://" and something after it, the scheme in any case).
bool opener_may_open(std::string_view url);

}  // namespace velmo::shell

#endif  // VELMO_SHELL_CAPABILITY_H_
