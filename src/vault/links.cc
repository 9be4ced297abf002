#include "vault/links.h"

#include <cstring>

#include "frontmatter/unicode_space.h"
#include "vault/link_grammar.h"
#include "vault/link_key.h"

namespace velmo::vault {
namespace {

class Extractor {
 public:
  explicit Extractor(std::vector<ParsedLink>& links) : links_(links) {}

  // Appends the links of one line (without its line end) that starts at
  // `line_start` in the position count.
  void scan_line(std::string_view line, size_t line_start) {
    scan_inline_links(line, line_start);
    if (line.find("[[") != std::string_view::npos) scan_wiki_links(line, line_start);
  }

 private:
  void add(std::string target, size_t position) {
    // A note with links has some eight on average: room for them at once,
    // where growing one at a time reallocated four times on the way.
    if (links_.empty()) links_.reserve(kFirstLinks);
    links_.push_back({std::move(target), std::nullopt, position});
  }

  static constexpr size_t kFirstLinks = 16;

  void scan_inline_links(std::string_view line, size_t line_start) {
    InlineLinkParser parser(line);
    size_t i = 0;
    while (true) {
      i = line.find('[', i);
      if (i == std::string_view::npos) return;
      if (i + 1 < line.size() && line[i + 1] == '[') {  // wiki brackets, never inline
        i += 2;
        continue;
      }
      const auto span = parser.parse(i);
      if (!span) {
        ++i;
        continue;
      }
      const bool image = i > 0 && line[i - 1] == '!';
      if (!image) take_destination(line, *span, line_start + i);
      i = span->end;
    }
  }

  void take_destination(std::string_view line, const InlineLinkSpan& span, size_t position) {
    std::string_view d =
        line.substr(span.destination_begin, span.destination_end - span.destination_begin);
    if (d.size() > 1 && d.front() == '<' && d.back() == '>') d = d.substr(1, d.size() - 2);
    d = d.substr(0, d.find('#'));
    if (frontmatter::trim(d).empty() || is_external_link(d)) return;
    add(percent_decode(d), position);
  }

  void scan_wiki_links(std::string_view line, size_t line_start) {
    for (auto match = find_wiki_link(line, 0); match;
         match = find_wiki_link(line, match->open + match->inner.size() + 4)) {
      std::string_view target = split_wikilink(match->inner).target;
      target = frontmatter::trim(target.substr(0, target.find('#')));
      if (!target.empty()) add(std::string(target), line_start + match->open);
    }
  }

  std::vector<ParsedLink>& links_;
};

}  // namespace

std::vector<ParsedLink> extract_links_from_content(std::string_view text,
                                                   const LinkResolver& resolver,
                                                   std::string_view note_path) {
  std::vector<ParsedLink> links = find_links(text);
  resolve_links(links, resolver, note_path);
  return links;
}

void resolve_links(std::span<ParsedLink> links, const LinkResolver& resolver,
                   std::string_view note_path) {
  for (ParsedLink& link : links) {
    const auto found = resolver.resolve_via(link.target, note_path);
    link.resolved = found ? std::optional<std::string_view>(found->path) : std::nullopt;
  }
}

std::vector<ParsedLink> find_links(std::string_view text) {
  std::vector<ParsedLink> links;
  Extractor extractor(links);
  if (text.find('\r') == std::string_view::npos) {
    // Only a line holding a "[" can hold a link, and most lines hold none:
    // the text is searched for the next "[" and only that line is cut out,
    // where finding every line end and searching each line cost two
    // searches per line, each a call with its own set-up on a short line.
    // Without carriage returns a line's position count is its byte offset.
    size_t searched = 0;  // where the search for the next "[" started: a line start
    for (size_t bracket = text.find('['); bracket != std::string_view::npos;) {
      const void* before = ::memrchr(text.data() + searched, '\n', bracket - searched);
      const size_t start =
          before == nullptr ? searched : static_cast<const char*>(before) - text.data() + 1;
      const size_t end = text.find('\n', bracket);
      extractor.scan_line(text.substr(start, end == std::string_view::npos ? end : end - start),
                          start);
      if (end == std::string_view::npos) break;
      searched = end + 1;
      bracket = text.find('[', searched);
    }
    return links;
  }
  size_t position = 0;  // the position count, every line end counting one
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    const bool ended = newline != std::string_view::npos;
    if (ended && line.ends_with('\r')) line.remove_suffix(1);
    if (line.find('[') != std::string_view::npos) extractor.scan_line(line, position);
    position += line.size() + 1;
    if (!ended) break;
    text.remove_prefix(newline + 1);
  }
  return links;
}

}  // namespace velmo::vault
