#include "shell/page_policy.h"

#include <glib.h>

#include <array>
#include <cstdint>
#include <memory>

namespace velmo::shell {
namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` at `at` starts with `word`, ignoring ASCII case.
bool starts_with_at(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

// Finds `word` (lower case) in `text` from `from`, ignoring ASCII case.
std::size_t find_ignoring_case(std::string_view text, std::string_view word, std::size_t from) {
  for (std::size_t at = from; at + word.size() <= text.size(); ++at) {
    if (starts_with_at(text, at, word)) return at;
  }
  return std::string_view::npos;
}

// Whether the attributes of a start tag (the text between "<script" and
// ">") include one named src.
bool has_src_attribute(std::string_view attributes) {
  std::size_t at = 0;
  while (at < attributes.size()) {
    while (at < attributes.size() && (is_ascii_space(attributes[at]) || attributes[at] == '/')) {
      ++at;
    }
    const std::size_t name_start = at;
    while (at < attributes.size() && !is_ascii_space(attributes[at]) && attributes[at] != '=' &&
           attributes[at] != '/') {
      ++at;
    }
    const std::string_view name = attributes.substr(name_start, at - name_start);
    if (name.size() == 3 && starts_with_at(name, 0, "src")) return true;
    while (at < attributes.size() && is_ascii_space(attributes[at])) ++at;
    if (at >= attributes.size() || attributes[at] != '=') continue;
    ++at;
    while (at < attributes.size() && is_ascii_space(attributes[at])) ++at;
    if (at < attributes.size() && (attributes[at] == '"' || attributes[at] == '\'')) {
      const std::size_t close = attributes.find(attributes[at], at + 1);
      at = close == std::string_view::npos ? attributes.size() : close + 1;
    } else {
      while (at < attributes.size() && !is_ascii_space(attributes[at])) ++at;
    }
  }
  return false;
}

// The end of the start tag that begins at `at` (the index just past its
// ">"), stepping over quoted attribute values; npos when it never ends.
std::size_t start_tag_end(std::string_view html, std::size_t at) {
  char quote = 0;
  for (; at < html.size(); ++at) {
    const char c = html[at];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return at + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string sha256_source(std::string_view text) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                  &g_checksum_free);
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  g_checksum_get_digest(checksum.get(), digest.data(), &length);
  std::unique_ptr<gchar, decltype(&g_free)> base64(g_base64_encode(digest.data(), length), &g_free);
  return "'sha256-" + std::string(base64.get()) + "'";
}

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.compare(at, 4, "<!--") == 0) {
      const std::size_t close = html.find("-->", at + 4);
      if (close == std::string_view::npos) break;
      at = close + 3;
      continue;
    }
    if (!starts_with_at(html, at, "<script") || at + 7 >= html.size() ||
        !(is_ascii_space(html[at + 7]) || html[at + 7] == '>' || html[at + 7] == '/')) {
      ++at;
      continue;
    }
    const std::size_t body = start_tag_end(html, at + 7);
    if (body == std::string_view::npos) break;
    const std::size_t close = find_ignoring_case(html, "</script", body);
    if (close == std::string_view::npos) break;
    if (!has_src_attribute(html.substr(at + 7, body - 1 - (at + 7)))) {
      scripts.push_back(html.substr(body, close - body));
    }
    at = close + 8;
  }
  return scripts;
}

std::string content_security_policy(std::span<const std::string> script_sources) {
  // connect-src: commands travel through the script bridge's message
  // handler, never a fetch, so the page connects only to its own origin and
  // to the vault-file scheme, from which exporting a note fetches its images
  // to embed them.
  std::string script_src = "script-src 'self'";
  for (const std::string& source : script_sources) script_src += " " + source;
  const std::array<std::string_view, 10> directives = {
      "default-src 'self'",
      "base-uri 'self'",
      "connect-src 'self' velmo-file:",
      "font-src 'self' data:",
      "form-action 'none'",
      "frame-src 'none'",
      "img-src 'self' velmo-file: data: blob: https: http:",
      "object-src 'none'",
      script_src,
      "style-src 'self' 'unsafe-inline'",
  };
  std::string policy;
  for (std::string_view directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive;
  }
  return policy;
}

}  // namespace velmo::shell
