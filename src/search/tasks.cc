#include "search/tasks.h"

#include <md4c.h>

#include <algorithm>

#include "frontmatter/unicode_space.h"

namespace velmo::search {
namespace {

struct Marker {
  size_t bracket;  // offset of "[" (one before the parser's mark offset)
  bool checked;
};

int on_enter_block(MD_BLOCKTYPE type, void* detail, void* userdata) {
  if (type != MD_BLOCK_LI) return 0;
  const auto* li = static_cast<const MD_BLOCK_LI_DETAIL*>(detail);
  if (!li->is_task || li->task_mark_offset == 0) return 0;
  auto* markers = static_cast<std::vector<Marker>*>(userdata);
  markers->push_back({li->task_mark_offset - 1u, li->task_mark == 'x' || li->task_mark == 'X'});
  return 0;
}

int ignore_block(MD_BLOCKTYPE, void*, void*) { return 0; }
int ignore_span(MD_SPANTYPE, void*, void*) { return 0; }
int ignore_text(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; }

std::vector<Marker> parse_markers(std::string_view body) {
  std::vector<Marker> markers;
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_FLAG_TASKLISTS;
  parser.enter_block = on_enter_block;
  parser.leave_block = ignore_block;
  parser.enter_span = ignore_span;
  parser.leave_span = ignore_span;
  parser.text = ignore_text;
  md_parse(body.data(), static_cast<MD_SIZE>(body.size()), &parser, &markers);
  return markers;
}

// Whether `body` may hold a task at all. The parser reports a box only where
// a "[" is followed by its mark (" ", "x" or "X"); most notes have none, and
// looking for one costs a small part of a Markdown parse, which a full scan
// would otherwise run on every note.
bool may_hold_tasks(std::string_view body) {
  for (size_t at = body.find('['); at != std::string_view::npos && at + 1 < body.size();
       at = body.find('[', at + 1)) {
    const char mark = body[at + 1];
    if (mark == ' ' || mark == 'x' || mark == 'X') return true;
  }
  return false;
}

}  // namespace

std::vector<ParsedTask> extract_tasks_from_content(std::string_view body) {
  std::vector<ParsedTask> tasks;
  if (!may_hold_tasks(body)) return tasks;
  const auto markers = parse_markers(body);
  if (markers.empty()) return tasks;

  std::vector<size_t> line_starts{0};
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\n') line_starts.push_back(i + 1);
  }
  tasks.reserve(markers.size());
  for (const auto& m : markers) {
    if (m.bracket >= body.size() || body[m.bracket] != '[') continue;
    const auto it = std::upper_bound(line_starts.begin(), line_starts.end(), m.bracket) - 1;
    const size_t line_start = *it;
    size_t line_end = body.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = body.size();
    const size_t text_start = std::min(m.bracket + 3, line_end);
    uint32_t indent = 0;
    for (size_t i = line_start; i < line_end && (body[i] == ' ' || body[i] == '\t'); ++i) {
      indent += body[i] == '\t' ? 2 : 1;
    }
    tasks.push_back({
        .text = std::string(frontmatter::trim(body.substr(text_start, line_end - text_start))),
        .marker_offset = m.bracket,
        .line = static_cast<uint32_t>(it - line_starts.begin()),
        .indent = indent,
        .checked = m.checked,
    });
  }
  return tasks;
}

std::optional<std::string> set_task_in_content(std::string_view body, uint32_t line,
                                               std::string_view expected_text, bool checked) {
  for (const auto& task : extract_tasks_from_content(body)) {
    if (task.line != line || task.text != expected_text) continue;
    std::string out(body);
    if (task.checked != checked) out[task.marker_offset + 1] = checked ? 'x' : ' ';
    return out;
  }
  return std::nullopt;
}

}  // namespace velmo::search
