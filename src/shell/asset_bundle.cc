/*
 * Reads a folder of front-end files into memory, gives each a content type, compresses its bytes
 * and prints the result as C++ arrays and a table. bundle_folder works in passes: it collects and
 * sorts the files, hashes the scripts, then builds the assets, because a page's policy needs
 * hashes of scripts that may sort after it. Bad input comes back as error text, while a Brotli
 * failure aborts. generated_source prints paths unescaped and so relies on the name check made
 * while collecting.
 */
#include "shell/asset_bundle.h"

#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

#include "shell/page_policy.h"

namespace velmo::shell {
namespace {

// Extensions must be lower case, since only the path's letters are folded, and keep their dot,
// since a bare "js" would also match "/notjs".
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kContentTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain; charset=utf-8"},
}};

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::ranges::equal(text.substr(text.size() - suffix.size()), suffix, [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
  });
}

// A URL path made only of plain names, so that it needs no escaping in a
// URL or in C++ source.
bool is_plain_url_path(std::string_view path) {
  // The lone "/" and a path with a trailing slash name no file.
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  char previous = 0;
  for (char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_' || c == '/';
    // `previous` starts at 0, so the leading slash passes, while "/a//b" is refused at its second
    // slash.
    if (!plain || (c == '/' && previous == '/')) return false;
    previous = c;
  }
  // Names may contain dots but not begin with one, which rules out ".." too: "/a.b" passes,
  // "/../a" does not.
  return path.find("/.") == std::string_view::npos;
}

std::expected<std::string, std::string> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that does not open leaves the stream failed but not at its end, which is the case
  // reported here. An empty file opens normally and gives an empty string.
  if (!in.good() && !in.eof()) return std::unexpected("cannot read " + file.string());
  return bytes;
}

std::string compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  // Passed in as the room available and set by the encoder to the length written, to which `out`
  // is then cut.
  std::size_t size = out.size();
  const bool ok =
      BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE,
                            bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            &size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (!ok) {
    // With room for the worst case, compressing in memory cannot fail.
    std::fprintf(stderr, "Brotli refused to compress %zu bytes\n", bytes.size());
    std::abort();
  }
  out.resize(size);
  return out;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  for (const auto& [extension, type] : kContentTypes) {
    if (ends_with_ignoring_case(path, extension)) return type;
  }
  return "application/octet-stream";
}

std::expected<std::vector<BundledAsset>, std::string> bundle_folder(
    const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::pair<std::string, std::string>> files;  // URL path, bytes
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Folders are skipped as entries, but the iterator still descends into them.
    if (!it->is_regular_file(ec)) continue;
    std::string path = "/" + it->path().lexically_relative(folder).generic_string();
    // One odd name fails the whole bundle instead of being left out.
    if (!is_plain_url_path(path)) {
      return std::unexpected("the front end's file " + it->path().string() +
                             " has a name that is not a plain URL path");
    }
    auto bytes = read_whole(it->path());
    if (!bytes) return std::unexpected(bytes.error());
    files.emplace_back(std::move(path), std::move(*bytes));
  }
  // Failing to open the folder or to step through it ends the loop with `ec` set, so a partial
  // list is not bundled.
  if (ec) return std::unexpected("cannot read " + folder.string() + ": " + ec.message());
  // Directory order is unspecified; sorting fixes the order of both the table and the script
  // hashes in each policy.
  std::ranges::sort(files);
  if (std::ranges::find(files, std::string_view("/index.html"),
                        &std::pair<std::string, std::string>::first) == files.end()) {
    return std::unexpected(folder.string() + " holds no index.html: is the front end built?");
  }

  std::vector<std::string> script_files;
  for (const auto& [path, bytes] : files) {
    if (ends_with_ignoring_case(path, ".js")) script_files.push_back(sha256_source(bytes));
  }
  std::vector<BundledAsset> assets;
  for (const auto& [path, bytes] : files) {
    BundledAsset asset;
    asset.path = path;
    asset.content_type = std::string(content_type_for(path));
    if (ends_with_ignoring_case(path, ".html")) {
      std::vector<std::string> sources;
      for (std::string_view script : inline_scripts(bytes)) {
        sources.push_back(sha256_source(script));
      }
      // The page's own inline scripts come first, then every script file, whether or not this page
      // refers to it.
      sources.insert(sources.end(), script_files.begin(), script_files.end());
      asset.policy = content_security_policy(sources);
    }
    asset.brotli = compress(bytes);
    asset.size = bytes.size();
    assets.push_back(std::move(asset));
  }
  return assets;
}

std::string generated_source(std::span<const BundledAsset> assets) {
  std::ostringstream out;
  out << "// The front end's files, compressed: written at build time by\n"
         "// velmo_embed_assets from the front end's build output.\n"
         "#include \"shell/web_assets.h\"\n\n"
         "namespace velmo::shell {\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].path << "\nconstexpr unsigned char kAsset" << i << "[] = {";
    const std::string& bytes = assets[i].brotli;
    // Starts a new line every 24 bytes. The inner cast keeps bytes above 127 from turning negative
    // and the outer one prints a number instead of a character, so 0xff becomes "255,".
    for (std::size_t b = 0; b < bytes.size(); ++b) {
      out << (b % 24 == 0 ? "\n    " : "")
          << static_cast<unsigned>(static_cast<unsigned char>(bytes[b])) << ",";
    }
    out << "\n};\n\n";
  }
  out << "constexpr EmbeddedAsset kAssets[] = {\n";
  // Row i names the array kAsset<i> written above. The number after it is the uncompressed length;
  // the compressed one is the array's own size.
  for (std::size_t i = 0; i < assets.size(); ++i) {
    // Paths, types and policies hold no quote or backslash: paths are plain,
    // the others are ours.
    out << "    {\"" << assets[i].path << "\", \"" << assets[i].content_type << "\",\n     \""
        << assets[i].policy << "\",\n     kAsset" << i << ", " << assets[i].size << "},\n";
  }
  out << "};\n\n}  // namespace\n\n"
         "std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }\n\n"
         "}  // namespace velmo::shell\n";
  return out.str();
}

}  // namespace velmo::shell
