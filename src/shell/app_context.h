// AppContext: what the program carries about itself and hands to the shell
// at start-up — its name, version and application id, the address of its
// updates and the key their signatures are checked with, and the front
// end's assets served from its own URL scheme with each page's
// content-security policy. Nothing in it changes at run time.
#ifndef VELMO_SHELL_APP_CONTEXT_H_
#define VELMO_SHELL_APP_CONTEXT_H_

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/desktop.h"
#include "shell/web_assets.h"

namespace velmo::shell {

// The application id: the single instance's name on the session bus.
inline constexpr std::string_view kAppId = "app.velmo.Velmo";
// The app's own URL scheme and the origin its pages load from.
inline constexpr std::string_view kAppScheme = "velmo";
inline constexpr std::string_view kAppOrigin = "velmo://localhost";

struct AppContext {
  std::string product_name;  // "Velmo"
  std::string version;       // "5.2.0", the build's VELMO_VERSION
  std::string identifier;    // kAppId
  std::string description;   // the package's one-line description
  // Build settings (VELMO_UPDATE_ENDPOINT, VELMO_UPDATE_PUBLIC_KEY); either
  // one empty turns update checks off.
  std::string update_endpoint;    // the release manifest: https, ".../latest.json"
  std::string update_public_key;  // Base64 of the release key's public-key file
  // The front end's files, sorted by path from the origin's root.
  std::span<const EmbeddedAsset> assets;

  // The response to a GET of `path` (as a URL path, still percent-encoded)
  // on the app's origin: the asset with its content type, pages with their
  // "Content-Security-Policy" too; "/" means "/index.html". 404 for any
  // other path, 500 when an asset does not decode.
  platform::SchemeResponse serve(std::string_view path) const;
};

// Builds the context over `assets` (by default the embedded front end).
// Fails when the assets hold no "/index.html" that decodes.
std::expected<AppContext, std::string> make_app_context(
    std::span<const EmbeddedAsset> assets = embedded_assets());

// Builds the context on a thread of its own with an 8 MiB stack while the
// caller waits. On failure the text is the line to print before exiting
// with status 101: "unable to create thread with 8MiB stack: <reason>" when
// the thread cannot start, else one saying that creating the context failed.
std::expected<AppContext, std::string> make_app_context_on_own_thread();

}  // namespace velmo::shell

#endif  // VELMO_SHELL_APP_CONTEXT_H_
