// The front end's files as the program carries them: a table of assets
// built from the front end's build output and compiled in, each file
// compressed with Brotli and decoded when served. The app's own URL scheme
// serves them to the web views; a test host can serve the same table.
#ifndef VELMO_SHELL_WEB_ASSETS_H_
#define VELMO_SHELL_WEB_ASSETS_H_

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmo::shell {

// One file of the front end.
struct EmbeddedAsset {
  std::string_view path;                  // from the origin's root: "/index.html", "/assets/x.js"
  std::string_view content_type;          // "text/html; charset=utf-8", ...
  std::string_view policy;                // pages: their content-security policy; else empty
  std::span<const unsigned char> brotli;  // the file, compressed
  std::size_t size;                       // the file's length once decoded
};

// The table compiled into the program, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

// The asset of `assets` (sorted by path) at `path`, or null.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// The asset's bytes, decoded. Fails when the compressed bytes do not decode
// to exactly `size` bytes.
std::expected<std::string, std::string> decode_asset(const EmbeddedAsset& asset);

}  // namespace velmo::shell

#endif  // VELMO_SHELL_WEB_ASSETS_H_
