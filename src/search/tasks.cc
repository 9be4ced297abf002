#include "search/tasks.h"

#include <algorithm>
#include <utility>

#include "frontmatter/unicode_space.h"
#include "search/markdown_pass.h"

namespace velmo::search {

std::vector<ParsedTask> extract_tasks_from_content(std::string_view body) {
  return tasks_at_boxes(body, markdown_pass(body, {.task_boxes = true}).task_boxes);
}

std::vector<ParsedTask> tasks_at_boxes(std::string_view body, std::span<const TaskBox> boxes) {
  std::vector<ParsedTask> tasks;
  if (boxes.empty()) return tasks;

  // The lines are counted from one box to the next, as far as the last box:
  // a list of every line's start cost a pass over the whole body, byte by
  // byte, for each note with a task.
  size_t line = 0;        // of the box before, or 0
  size_t line_start = 0;  // where that line starts
  tasks.reserve(boxes.size());
  for (const TaskBox& box : boxes) {
    if (box.bracket >= body.size() || body[box.bracket] != '[') continue;
    if (box.bracket < line_start) line = line_start = 0;  // out of text order: count anew
    for (size_t lf = body.find('\n', line_start); lf < box.bracket;
         lf = body.find('\n', line_start)) {
      line_start = lf + 1;
      ++line;
    }
    size_t line_end = body.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = body.size();
    const size_t text_start = std::min(box.bracket + 3, line_end);
    uint32_t indent = 0;
    for (size_t i = line_start; i < line_end && (body[i] == ' ' || body[i] == '\t'); ++i) {
      indent += body[i] == '\t' ? 2 : 1;
    }
    tasks.push_back({
        .text = std::string(frontmatter::trim(body.substr(text_start, line_end - text_start))),
        .marker_offset = box.bracket,
        .line = static_cast<uint32_t>(line),
        .indent = indent,
        .checked = box.checked,
    });
  }
  return tasks;
}

std::optional<ParsedTask> find_task(std::string_view body, uint32_t line,
                                    std::string_view expected_text) {
  for (ParsedTask& task : extract_tasks_from_content(body)) {
    if (task.line == line && task.text == expected_text) return std::move(task);
  }
  return std::nullopt;
}

std::optional<std::string> set_task_in_content(std::string_view body, uint32_t line,
                                               std::string_view expected_text, bool checked) {
  const std::optional<ParsedTask> task = find_task(body, line, expected_text);
  if (!task) return std::nullopt;
  std::string out(body);
  if (task->checked != checked) out[task->marker_offset + 1] = checked ? 'x' : ' ';
  return out;
}

}  // namespace velmo::search
