#include "vault/link_grammar.h"
#include "frontmatter/unicode_space.h"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>

#include "vault/link_key.h"
#include "vault/path_parts.h"
#include "vault/paths.h"

namespace velmo::vault {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The ")" closing the "(" just before `from`, counting nested parentheses
// and skipping a backslash with the byte after it; npos when the line ends.
size_t find_closing_paren(std::string_view line, size_t from) {
  int depth = 1;
  for (size_t i = from; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return i;
    }
  }
  return std::string_view::npos;
}

re2::RE2::Options latin1_options() {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

}  // namespace

const re2::RE2& wiki_link_re() {
  // Latin-1 mode makes the class "[^\]]" match single bytes, so lines that
  // are not valid UTF-8 are scanned byte for byte like valid ones ("]" never
  // occurs inside a multi-byte UTF-8 sequence).
  static const re2::RE2 re(R"(\[\[([^\]]*)\]\])", latin1_options());
  static const bool checked = [] {
    if (!re.ok()) {
      std::fprintf(stderr, "wiki link pattern: %s\n", re.error().c_str());
      std::abort();
    }
    return true;
  }();
  (void)checked;
  return re;
}

WikiLinkParts split_wikilink(std::string_view inner) {
  const size_t bar = inner.find('|');
  if (bar == std::string_view::npos) return {inner, {}};
  const size_t cut = (bar > 0 && inner[bar - 1] == '\\') ? bar - 1 : bar;
  return {inner.substr(0, cut), inner.substr(cut)};
}

std::optional<InlineLinkSpan> parse_inline_link(std::string_view line, size_t open) {
  // The link text: brackets nest, a backslash escapes the byte after it.
  size_t close = std::string_view::npos;
  int depth = 0;
  for (size_t i = open; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (--depth == 0) {
        close = i;
        break;
      }
    }
  }
  if (close == std::string_view::npos) return std::nullopt;
  if (close + 1 >= line.size() || line[close + 1] != '(') return std::nullopt;

  size_t start = close + 2;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  if (start >= line.size()) return std::nullopt;

  InlineLinkSpan span{open + 1, close, start, start, 0};
  if (line[start] == '<') {
    const size_t gt = line.find('>', start);
    if (gt == std::string_view::npos) return std::nullopt;
    const size_t paren = line.find(')', gt);
    if (paren == std::string_view::npos) return std::nullopt;
    span.destination_end = gt + 1;
    span.end = paren + 1;
    return span;
  }

  const size_t paren = find_closing_paren(line, start);
  if (paren == std::string_view::npos) return std::nullopt;
  const std::string_view inside = line.substr(start, paren - start);
  span.destination_end = paren;
  // A title follows the destination after a blank; without one, a blank
  // belongs to the destination (a name with spaces).
  const size_t blank = inside.find_first_of(" \t");
  bool titled = false;
  if (blank != std::string_view::npos) {
    const std::string_view after = frontmatter::trim_start(inside.substr(blank + 1));
    titled =
        !after.empty() && (after.front() == '"' || after.front() == '\'' || after.front() == '(');
  }
  span.destination_end = start + (titled ? blank : frontmatter::trim_end(inside).size());
  span.end = paren + 1;
  return span;
}

bool is_external_link(std::string_view target) {
  const size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon < 2) {
    return target.find("://") != std::string_view::npos;
  }
  if (!is_ascii_letter(target[0])) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = target[i];
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string percent_decode(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  if (!is_valid_utf8(out)) return std::string(text);
  return out;
}

bool has_md_extension(std::string_view text) {
  return text.size() > 3 && equals_ignore_ascii_case(text.substr(text.size() - 3), ".md");
}

std::string_view strip_md_extension(std::string_view text) {
  return has_md_extension(text) ? text.substr(0, text.size() - 3) : text;
}

}  // namespace velmo::vault
