#include "search/locate.h"

#include <algorithm>

#include "frontmatter/unicode_space.h"
#include "search/matcher.h"

namespace velmo::search::locate {
namespace {

// The lines of `text`: split at line feeds, a carriage return before one
// dropped, no empty line after a final line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (next != end && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

// Line `i` of `lines` with the non-blank lines directly around it.
Located paragraph_around(const std::vector<std::string_view>& lines, size_t i) {
  size_t first = i;
  while (first > 0 && !frontmatter::is_blank(lines[first - 1])) --first;
  size_t last = i;
  while (last + 1 < lines.size() && !frontmatter::is_blank(lines[last + 1])) ++last;
  std::string paragraph;
  for (size_t k = first; k <= last; ++k) {
    if (k > first) paragraph += '\n';
    paragraph += lines[k];
  }
  return Located{i, std::string(lines[i]), std::move(paragraph)};
}

}  // namespace

std::vector<std::string> tokens(skelvan::tokenizer::TextAnalyzer& analyzer, std::string_view text) {
  std::vector<std::string> out;
  analyzer.token_stream(text).process(
      [&](const skelvan::tokenizer::Token& token) { out.push_back(token.text); });
  return out;
}

std::optional<Located> locate_line(query::Matcher& matcher, std::string_view body) {
  const std::vector<std::string_view> lines = lines_of(body);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (frontmatter::is_blank(lines[i]) || !matcher.matches(lines[i])) continue;
    return paragraph_around(lines, i);
  }
  return std::nullopt;
}

Located located_at(std::string_view body, size_t offset) {
  const std::vector<std::string_view> lines = lines_of(body);
  // Lines are views of `body` in order: the last one that starts at or
  // before the offset holds it.
  const auto after = std::ranges::upper_bound(lines, offset, {}, [&](std::string_view line) {
    return static_cast<size_t>(line.data() - body.data());
  });
  return paragraph_around(lines, static_cast<size_t>(after - lines.begin()) - 1);
}

std::optional<std::string> first_matching_line(query::Matcher& matcher, std::string_view text) {
  for (std::string_view line : lines_of(text)) {
    if (matcher.matches(line)) return std::string(line);
  }
  return std::nullopt;
}

}  // namespace velmo::search::locate
