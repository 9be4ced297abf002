#include "search/distill.h"

#include <re2/re2.h>

#include <algorithm>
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
  size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size() + 1;
  // Sized once: grown line by line, a note's highlights took an allocation
  // for each doubling.
  if (bytes > 0) out.reserve(bytes - 1);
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

namespace {

// Whether `line` is well-formed UTF-8 throughout: shortest forms only, no
// surrogates, nothing past U+10FFFF. On such a line every byte of "=" or "*"
// is that character, so a scan of bytes finds what the pattern finds.
bool is_plain_utf8(std::string_view line) {
  for (size_t i = 0; i < line.size();) {
    const auto lead = static_cast<unsigned char>(line[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > line.size()) return false;
    const auto second = static_cast<unsigned char>(line[i + 1]);
    if (second < low || second > high) return false;
    for (size_t k = 2; k < length; ++k) {
      if ((static_cast<unsigned char>(line[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// The phrases of one line as highlight() finds them, one after the other.
void highlights_by_pattern(std::string_view line, std::vector<std::string_view>& phrases) {
  re2::StringPiece input(line.data(), line.size());
  re2::StringPiece marked, bold;
  while (RE2::FindAndConsume(&input, highlight(), &marked, &bold)) {
    const re2::StringPiece& p = marked.data() != nullptr ? marked : bold;
    const auto phrase = frontmatter::trim(std::string_view(p.data(), p.size()));
    if (!phrase.empty()) phrases.push_back(phrase);
  }
}

// The same phrases by a scan of bytes, for a line of plain UTF-8 with no LF:
// the pattern's leftmost match starts at the first pair of marks that a
// phrase follows, and since a phrase holds no mark, it ends at the next mark,
// which must be doubled. The pattern cost a twelfth of the indexer thread's
// instructions on the notes that hold a mark.
void highlights_by_scan(std::string_view line, std::vector<std::string_view>& phrases) {
  for (size_t at = 0; at + 1 < line.size();) {
    const char mark = line[at];
    if ((mark != '=' && mark != '*') || line[at + 1] != mark) {
      ++at;
      continue;
    }
    const size_t close = line.find(mark, at + 2);
    if (close == std::string_view::npos || close == at + 2 || close + 1 >= line.size() ||
        line[close + 1] != mark) {
      ++at;
      continue;
    }
    const auto phrase = frontmatter::trim(line.substr(at + 2, close - at - 2));
    if (!phrase.empty()) phrases.push_back(phrase);
    at = close + 2;
  }
}

// The line of `text` that starts at `start`, without its LF, and without a
// CR before that LF: what for_each_line visits.
std::string_view line_at(std::string_view text, size_t start) {
  const size_t end = text.find('\n', start);
  std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
  if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

size_t line_start_of(std::string_view text, size_t at) {
  const size_t lf = text.rfind('\n', at);
  return lf == std::string_view::npos ? 0 : lf + 1;
}

// The starts of the fence lines of `text` (as for_each_line judges them), in
// text order: found from the fences' marks, so that the lines without one
// are never looked at.
std::vector<size_t> fence_line_starts(std::string_view text) {
  std::vector<size_t> starts;
  for (std::string_view mark : {"```", "~~~"}) {
    for (size_t at = text.find(mark); at != std::string_view::npos;) {
      const size_t start = line_start_of(text, at);
      const std::string_view lead = frontmatter::trim_start(line_at(text, start));
      if (lead.starts_with("```") || lead.starts_with("~~~")) starts.push_back(start);
      const size_t end = text.find('\n', at);
      at = end == std::string_view::npos ? end : text.find(mark, end + 1);
    }
  }
  std::ranges::sort(starts);
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

// The phrases a note's highlights have room for before they grow.
constexpr size_t kFirstPhrases = 8;

}  // namespace

std::string extract_highlights(std::string_view text) {
  if (!may_hold_highlight(text)) return {};
  // Only the lines that hold a mark are scanned, and the fence lines decide
  // which of them lie in code: walking every line of every note cost the
  // indexer thread more than the scans of those lines.
  const std::vector<size_t> fences = fence_line_starts(text);
  size_t fences_before = 0;  // fence lines that start before the line at hand
  std::vector<std::string_view> phrases;
  // A note with a mark has a few phrases: room for them at once.
  phrases.reserve(kFirstPhrases);
  size_t next_marked = text.find("=="), next_bold = text.find("**");
  for (size_t start = 0; start < text.size();) {
    if (next_marked < start) next_marked = text.find("==", start);
    if (next_bold < start) next_bold = text.find("**", start);
    const size_t mark = std::min(next_marked, next_bold);
    if (mark == std::string_view::npos) break;
    const size_t line_start = line_start_of(text, mark);
    while (fences_before < fences.size() && fences[fences_before] < line_start) ++fences_before;
    const bool fence_line = fences_before < fences.size() && fences[fences_before] == line_start;
    const bool in_code = fence_line || fences_before % 2 == 1;
    const std::string_view line = line_at(text, line_start);
    if (!in_code && may_hold_highlight(line)) {
      if (is_plain_utf8(line)) {
        highlights_by_scan(line, phrases);
      } else {
        highlights_by_pattern(line, phrases);
      }
    }
    const size_t end = text.find('\n', mark);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return join_lines(phrases);
}

}  // namespace velmo::search
