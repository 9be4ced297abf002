#include "vault/link_grammar.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "frontmatter/unicode_space.h"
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

std::optional<WikiLinkMatch> find_wiki_link(std::string_view line, size_t from) {
  for (size_t open = line.find("[[", from); open != std::string_view::npos;
       open = line.find("[[", open + 1)) {
    // The inner text runs to the first "]"; the link holds when a second
    // "]" follows it. Starts before that "]" share it, so they fail too.
    const size_t close = line.find(']', open + 2);
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 < line.size() && line[close + 1] == ']') {
      return WikiLinkMatch{open, line.substr(open + 2, close - open - 2)};
    }
    open = close;  // the next "[[" can only start after this "]"
  }
  return std::nullopt;
}

WikiLinkParts split_wikilink(std::string_view inner) {
  const size_t bar = inner.find('|');
  if (bar == std::string_view::npos) return {inner, {}};
  const size_t cut = (bar > 0 && inner[bar - 1] == '\\') ? bar - 1 : bar;
  return {inner.substr(0, cut), inner.substr(cut)};
}

std::optional<InlineLinkSpan> parse_inline_link(std::string_view line, size_t open) {
  return InlineLinkParser(line).parse(open);
}

// The line's bytes that parses look for, by position. A bracket or
// parenthesis counts unless a backslash escapes it; a backslash escapes the
// byte after it, pairing from the start of each run of backslashes, so a
// read that starts at any "[" sees the same escapes as this one pass from
// the line's start.
struct InlineLinkParser::Index {
  // A bracket (or parenthesis) and the nesting level after it.
  struct Step {
    size_t pos;
    long level;
  };
  // A closing one, ordered by the level it returns to, then by position.
  struct Return {
    long level;
    size_t pos;
    friend bool operator<(const Return& a, const Return& b) {
      return a.level != b.level ? a.level < b.level : a.pos < b.pos;
    }
  };
  struct Nesting {
    std::vector<Step> steps;      // in order of position
    std::vector<Return> returns;  // sorted

    void open(size_t pos) { steps.push_back({pos, level() + 1}); }
    void close(size_t pos) {
      steps.push_back({pos, level() - 1});
      returns.push_back({level(), pos});
    }
    long level() const { return steps.empty() ? 0 : steps.back().level; }

    // The level after the byte at `pos`.
    long level_at(size_t pos) const {
      const auto after = std::upper_bound(steps.begin(), steps.end(), pos,
                                          [](size_t p, const Step& s) { return p < s.pos; });
      return after == steps.begin() ? 0 : std::prev(after)->level;
    }
    // The closing one that matches the opening one at `open`: the first
    // after it that returns below its level; npos when none lies before
    // `limit`.
    size_t match(size_t open, size_t limit) const {
      const Return wanted{level_at(open) - 1, open + 1};
      const auto it = std::lower_bound(returns.begin(), returns.end(), wanted);
      if (it == returns.end() || it->level != wanted.level || it->pos >= limit) {
        return std::string_view::npos;
      }
      return it->pos;
    }
  };

  explicit Index(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '>') angle_closes.push_back(i);
      if (c == ')') paren_closes.push_back(i);
      if (c == ']' && i + 1 < line.size() && line[i + 1] == ']') wiki_closes.push_back(i);
    }
    for (size_t i = 0; i < line.size(); ++i) {
      switch (line[i]) {
        case '\\':
          ++i;
          break;
        case '[':
          brackets.open(i);
          break;
        case ']':
          brackets.close(i);
          break;
        case '(':
          parens.open(i);
          break;
        case ')':
          parens.close(i);
          break;
      }
    }
    std::sort(brackets.returns.begin(), brackets.returns.end());
    std::sort(parens.returns.begin(), parens.returns.end());
  }

  // The first of `positions` at or after `from` whose byte run of `length`
  // ends by `limit`, or npos.
  static size_t first(const std::vector<size_t>& positions, size_t from, size_t length,
                      size_t limit) {
    const auto it = std::lower_bound(positions.begin(), positions.end(), from);
    if (it == positions.end() || *it + length > limit) return std::string_view::npos;
    return *it;
  }

  Nesting brackets;                  // "[" and "]"
  Nesting parens;                    // "(" and ")"
  std::vector<size_t> angle_closes;  // every ">"
  std::vector<size_t> paren_closes;  // every ")", escaped or not
  std::vector<size_t> wiki_closes;   // every "]]", by its first byte
};

InlineLinkParser::InlineLinkParser(std::string_view line)
    : line_(line), allowance_(4 * line.size() + 256) {}

InlineLinkParser::~InlineLinkParser() = default;

bool InlineLinkParser::may_read(size_t bytes) {
  if (allowance_ == 0) return false;
  allowance_ = bytes >= allowance_ ? 0 : allowance_ - bytes;
  return true;
}

InlineLinkParser::Index& InlineLinkParser::index() {
  if (!index_) index_ = std::make_unique<Index>(line_);
  return *index_;
}

size_t InlineLinkParser::closing_bracket(size_t open, size_t limit) {
  if (!may_read(0)) return index().brackets.match(open, limit);
  // The link text: brackets nest, a backslash escapes the byte after it.
  int depth = 0;
  size_t i = open;
  size_t close = std::string_view::npos;
  for (; i < limit; ++i) {
    const char c = line_[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && --depth == 0) {
      close = i;
      break;
    }
  }
  may_read(i - open);
  return close;
}

size_t InlineLinkParser::closing_paren(size_t open, size_t limit) {
  if (!may_read(0)) return index().parens.match(open, limit);
  // Parentheses nest, a backslash escapes the byte after it.
  int depth = 1;
  size_t i = open + 1;
  size_t close = std::string_view::npos;
  for (; i < limit; ++i) {
    const char c = line_[i];
    if (c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      close = i;
      break;
    }
  }
  may_read(i - open);
  return close;
}

size_t InlineLinkParser::find_byte(char c, size_t from, size_t limit) {
  if (!may_read(0)) {
    return Index::first(c == '>' ? index().angle_closes : index().paren_closes, from, 1, limit);
  }
  const size_t at = line_.substr(0, limit).find(c, from);
  may_read((at == std::string_view::npos ? limit : at) - from);
  return at;
}

size_t InlineLinkParser::find_wiki_close(size_t from, size_t limit) {
  if (!may_read(0)) return Index::first(index().wiki_closes, from, 2, limit);
  const size_t at = line_.substr(0, limit).find("]]", from);
  may_read((at == std::string_view::npos ? limit : at) - from);
  return at;
}

std::optional<InlineLinkSpan> InlineLinkParser::parse(size_t open, size_t limit) {
  const size_t close = closing_bracket(open, limit);
  if (close == std::string_view::npos) return std::nullopt;
  if (close + 1 >= limit || line_[close + 1] != '(') return std::nullopt;

  size_t start = close + 2;
  while (start < limit && (line_[start] == ' ' || line_[start] == '\t')) ++start;
  if (start >= limit) return std::nullopt;

  InlineLinkSpan span{open + 1, close, start, start, 0};
  if (line_[start] == '<') {
    const size_t gt = find_byte('>', start, limit);
    if (gt == std::string_view::npos) return std::nullopt;
    const size_t paren = find_byte(')', gt, limit);
    if (paren == std::string_view::npos) return std::nullopt;
    span.destination_end = gt + 1;
    span.end = paren + 1;
    return span;
  }

  const size_t paren = closing_paren(close + 1, limit);
  if (paren == std::string_view::npos) return std::nullopt;
  const std::string_view inside = line_.substr(start, paren - start);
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
  size_t percent = text.find('%');
  if (percent == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // The bytes between escapes are copied a run at a time, not byte by byte.
  size_t copied = 0;  // the bytes of `text` before this one are in `out`
  for (; percent != std::string_view::npos; percent = text.find('%', copied)) {
    out.append(text.substr(copied, percent - copied));
    const int hi = percent + 2 < text.size() ? hex_value(text[percent + 1]) : -1;
    const int lo = hi >= 0 ? hex_value(text[percent + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      copied = percent + 3;
    } else {
      out += '%';
      copied = percent + 1;
    }
  }
  out.append(text.substr(copied));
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
