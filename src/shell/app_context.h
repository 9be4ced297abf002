// AppContext: what the program carries about itself and hands to the shell
// at start-up — its name, version and application id, and the front-end
// assets served from its own URL scheme. Nothing in it changes at run time.
#ifndef VELMO_SHELL_APP_CONTEXT_H_
#define VELMO_SHELL_APP_CONTEXT_H_

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "platform/desktop.h"

namespace velmo::shell {

// The application id: the single instance's name on the session bus.
inline constexpr std::string_view kAppId = "app.velmo.Velmo";
// The app's own URL scheme and the origin its pages load from.
inline constexpr std::string_view kAppScheme = "velmo";
inline constexpr std::string_view kAppOrigin = "velmo://localhost";

// One file of the front end.
struct Asset {
  std::string content_type;
  std::string bytes;
};

struct AppContext {
  std::string product_name;  // "Velmo"
  std::string version;       // "5.2.0"
  std::string identifier;    // kAppId
  // The front end's files by their path from the origin's root ("/index.html").
  std::map<std::string, Asset, std::less<>> assets;

  // The response to a GET of `path` (as a URL path, still percent-encoded)
  // on the app's origin: the asset with its content type, "/" meaning
  // "/index.html"; 404 for any other path.
  platform::SchemeResponse serve(std::string_view path) const;
};

// Builds the context; fails only if its contents cannot be made.
std::expected<AppContext, std::string> make_app_context();

// Builds the context on a thread of its own with an 8 MiB stack while the
// caller waits. On failure the text is the line to print before exiting
// with status 101: "unable to create thread with 8MiB stack: <reason>" when
// the thread cannot start, else one saying that creating the context failed.
std::expected<AppContext, std::string> make_app_context_on_own_thread();

}  // namespace velmo::shell

#endif  // VELMO_SHELL_APP_CONTEXT_H_
