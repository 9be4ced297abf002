#include "search/locate.h"

#include <simde/x86/sse2.h>

#include <algorithm>
#include <bit>
#include <utility>

#include "frontmatter/unicode_space.h"
#include "search/matcher.h"

namespace velmo::search::locate {
namespace {

// The line of `text` that starts at byte `start`, without its line feed
// and a carriage return before one, and where the next line starts.
// REQUIRES: start < text.size().
std::pair<std::string_view, size_t> line_from(std::string_view text, size_t start) {
  size_t end = text.find('\n', start);
  const size_t next = end == std::string_view::npos ? text.size() : end + 1;
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(start, end - start);
  if (next != end && line.ends_with('\r')) line.remove_suffix(1);
  return {line, next};
}

// The lines of `text`: split at line feeds, a carriage return before one
// dropped, no empty line after a final line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    const auto [line, next] = line_from(text, start);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

// Where the line before the one that starts at `start` starts.
// REQUIRES: 0 < start, and a line feed before `start`.
size_t previous_line_start(std::string_view text, size_t start) {
  if (start < 2) return 0;
  const size_t feed = text.rfind('\n', start - 2);
  return feed == std::string_view::npos ? 0 : feed + 1;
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

// The line feeds of `text`, sixteen bytes at a time: a hit's line number
// counts those of all the body before it, kilobytes in a long note.
size_t count_line_feeds(std::string_view text) {
  const char* bytes = text.data();
  const simde__m128i feed = simde_mm_set1_epi8('\n');
  size_t count = 0;
  size_t at = 0;
  for (; at + 16 <= text.size(); at += 16) {
    const simde__m128i block =
        simde_mm_loadu_si128(reinterpret_cast<const simde__m128i*>(bytes + at));
    count += static_cast<size_t>(std::popcount(
        static_cast<uint32_t>(simde_mm_movemask_epi8(simde_mm_cmpeq_epi8(block, feed)))));
  }
  for (; at < text.size(); ++at) count += bytes[at] == '\n' ? 1 : 0;
  return count;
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
  // Only the lines of the paragraph are cut out: a long note's other lines
  // are counted, not listed.
  const size_t feed = body.rfind('\n', offset);
  const size_t start = feed == std::string_view::npos ? 0 : feed + 1;
  const size_t line_number = count_line_feeds(body.substr(0, start));
  size_t first = start;
  while (first > 0) {
    const size_t previous = previous_line_start(body, first);
    if (frontmatter::is_blank(line_from(body, previous).first)) break;
    first = previous;
  }
  auto [line, next] = line_from(body, start);
  std::string paragraph;
  for (size_t at = first; at < start;) {
    const auto [before, after] = line_from(body, at);
    paragraph.append(before);
    paragraph += '\n';
    at = after;
  }
  paragraph.append(line);
  while (next < body.size()) {
    const auto [following, after] = line_from(body, next);
    if (frontmatter::is_blank(following)) break;
    paragraph += '\n';
    paragraph.append(following);
    next = after;
  }
  return Located{line_number, std::string(line), std::move(paragraph)};
}

std::optional<std::string> first_matching_line(query::Matcher& matcher, std::string_view text) {
  for (std::string_view line : lines_of(text)) {
    if (matcher.matches(line)) return std::string(line);
  }
  return std::nullopt;
}

}  // namespace velmo::search::locate
