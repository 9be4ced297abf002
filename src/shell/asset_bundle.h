// Turns the front end's build output into the table of embedded assets: each
// file compressed with Brotli, each page given its content-security policy
// with the hashes of the scripts it may run, written out as C++ source that
// the program compiles in (see web_assets.h for the table it defines).
//
// Runs at build time, in the velmo_embed_assets tool.
#ifndef VELMO_SHELL_ASSET_BUNDLE_H_
#define VELMO_SHELL_ASSET_BUNDLE_H_

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::shell {

// One file of the bundle.
struct BundledAsset {
  std::string path;          // "/" + its path below the output folder
  std::string content_type;  // by its extension
  std::string policy;        // pages (.html) only
  std::string brotli;        // the file, compressed
  std::size_t size = 0;      // the file's length
};

// The Content-Type a file is served with, by its extension (any case).
std::string_view content_type_for(std::string_view path);

// Bundles every regular file below `folder`, sorted by path. Every page's
// policy allows the SHA-256 of every script file (.js) and of the page's own
// inline scripts. Fails when the folder cannot be read, holds no
// "index.html", or holds a name that is not a plain URL path (letters,
// digits, ".", "-", "_" and "/" between non-empty names).
std::expected<std::vector<BundledAsset>, std::string> bundle_folder(
    const std::filesystem::path& folder);

// The C++ source that defines embedded_assets() with `assets` (sorted by
// path).
std::string generated_source(std::span<const BundledAsset> assets);

}  // namespace velmo::shell

#endif  // VELMO_SHELL_ASSET_BUNDLE_H_
