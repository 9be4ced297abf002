#include "search/distill.h"

#include <re2/re2.h>

#include <vector>

#include "frontmatter/unicode_space.h"

namespace velmo::search {
namespace {

// RE2's \s is ASCII-only; this class is Unicode White_Space.
#define VELMO_WS "[\\t-\\r\\x{85}\\pZ]"

const RE2& summary_start() {
  static const RE2 re("(?i)^" VELMO_WS "*>" VELMO_WS "*\\[!summary\\][+-]?" VELMO_WS "*(.*)$");
  return re;
}

const RE2& highlight() {
  static const RE2 re("==([^=\\n]+?)==|\\*\\*([^*\\n]+?)\\*\\*");
  return re;
}

#undef VELMO_WS

// Calls `visit(line, in_code)` for each LF-separated line (CR before LF
// dropped, a final line without LF included); `in_code` is true for fence
// lines and the lines between them. Stops when `visit` returns false.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  bool in_fence = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    const std::string_view lead = frontmatter::trim_start(line);
    const bool fence_line = lead.starts_with("```") || lead.starts_with("~~~");
    if (fence_line) in_fence = !in_fence;
    if (!visit(line, fence_line || in_fence)) return;
  }
}

std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

}  // namespace

std::string extract_summary(std::string_view text) {
  // Every opening line holds a "[!" and a ">": most notes and most lines
  // have neither, and the pattern would otherwise run on each line of every
  // note the indexer reads.
  if (text.find("[!") == std::string_view::npos) return {};
  std::vector<std::string_view> lines;
  bool open = false;
  for_each_line(text, [&](std::string_view line, bool in_code) {
    if (!open) {
      // Only the opening line must lie outside code; once open, every line
      // is judged by its quote mark alone.
      re2::StringPiece title;
      if (in_code || line.find('>') == std::string_view::npos ||
          line.find("[!") == std::string_view::npos ||
          !RE2::FullMatch(re2::StringPiece(line.data(), line.size()), summary_start(), &title)) {
        return true;
      }
      open = true;
      const auto t = frontmatter::trim(std::string_view(title.data(), title.size()));
      if (!t.empty()) lines.push_back(t);
      return true;
    }
    const std::string_view lead = frontmatter::trim_start(line);
    if (lead.empty() || lead.front() != '>') return false;
    const auto rest = frontmatter::trim(lead.substr(1));
    if (!rest.empty()) lines.push_back(rest);
    return true;
  });
  return join_lines(lines);
}

// Whether `text` holds one of the two marks a highlighted phrase opens and
// closes with; a line without either cannot hold a phrase.
bool may_hold_highlight(std::string_view text) {
  return text.find("==") != std::string_view::npos || text.find("**") != std::string_view::npos;
}

std::string extract_highlights(std::string_view text) {
  if (!may_hold_highlight(text)) return {};
  std::vector<std::string_view> phrases;
  for_each_line(text, [&](std::string_view line, bool in_code) {
    if (in_code || !may_hold_highlight(line)) return true;
    re2::StringPiece input(line.data(), line.size());
    re2::StringPiece marked, bold;
    while (RE2::FindAndConsume(&input, highlight(), &marked, &bold)) {
      const re2::StringPiece& p = marked.data() != nullptr ? marked : bold;
      const auto phrase = frontmatter::trim(std::string_view(p.data(), p.size()));
      if (!phrase.empty()) phrases.push_back(phrase);
    }
    return true;
  });
  return join_lines(phrases);
}

}  // namespace velmo::search
