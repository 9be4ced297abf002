/*
 * Answers a request for a vault image by turning the URL path into a file path, resolving it on
 * disk and judging the resolved path, not the one asked for. respond goes on to read the bytes
 * only when a vault is open, the file exists under its root, no part of the path is a refused
 * hidden name and the extension is a listed image type. Every answer is built on empty_response,
 * so refusals carry the cross-origin header too.
 */
#include "vault/serve.h"

#include <array>
#include <system_error>

#include "vault/link_grammar.h"
#include "vault/path_parts.h"
#include "vault/paths.h"
#include "vault/text_file.h"

namespace velmo::vault::serve {
namespace {

// The size must equal the number of entries: a larger one would add empty pairs, which an empty
// extension could match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kImageTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"heic", "image/heic"},
}};

Response empty_response(int status) {
  return Response{status, {{"Access-Control-Allow-Origin", "*"}}, {}};
}

std::string_view strip_leading_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

// Whether every part of `rel` is a plain, non-hidden name, allowing a first
// part of ".attachments" or ".archive".
bool servable_parts(const std::filesystem::path& rel) {
  // Also tells at the end whether there was any part at all, so an empty path is refused.
  bool first = true;
  for (const auto& part : rel) {
    const std::string& name = part.native();
    if (name.empty() || name == "." || name == ".." || name == "/") return false;
    // Only at the top: .attachments/a.png passes, sub/.attachments/a.png does not.
    const bool allowed_hidden = first && (name == ".attachments" || name == ".archive");
    if (name.front() == '.' && !allowed_hidden) return false;
    first = false;
  }
  return !first;
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<std::string_view> image_content_type(std::string_view extension) {
  for (const auto& [ext, type] : kImageTypes) {
    if (equals_ignore_ascii_case(ext, extension)) return type;
  }
  return std::nullopt;
}

Response respond(const std::optional<std::filesystem::path>& root, std::string_view url_path) {
  const std::string decoded = percent_decode(strip_leading_slashes(url_path));
  // Stripped again because a leading %2F becomes a slash only by decoding; the path then starts
  // with exactly one.
  const std::filesystem::path requested = "/" + std::string(strip_leading_slashes(decoded));
  if (!root) return empty_response(403);
  // A NUL would end the path the system sees early, serving another file
  // than the one named: no file has such a name.
  if (decoded.find('\0') != std::string::npos) return empty_response(404);

  std::error_code ec;
  // Follows symbolic links and removes "..", so the checks below see where the file really lies;
  // it fails when the file does not exist.
  const auto canonical = std::filesystem::canonical(requested, ec);
  if (ec) return empty_response(404);
  // Compares text only, so root must itself be in canonical form, or its own files would seem to
  // lie outside.
  const auto rel = canonical.lexically_relative(*root);
  if (rel.empty() || rel.native().starts_with("..")) return empty_response(403);
  if (!servable_parts(rel)) return empty_response(403);

  const auto name = file_name(canonical.native());
  const auto ext = name ? extension(*name) : std::nullopt;
  if (!ext || !is_valid_utf8(*ext)) return empty_response(403);
  const auto type = image_content_type(*ext);
  if (!type) return empty_response(403);

  auto bytes = read_file_bytes(canonical);
  // The file can vanish or prove unreadable after it was resolved.
  if (!bytes) return empty_response(404);
  Response ok = empty_response(200);
  ok.headers.emplace_back("Content-Type", std::string(*type));
  ok.body = std::move(*bytes);
  return ok;
}

}  // namespace velmo::vault::serve
