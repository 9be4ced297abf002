// Checkbox tasks of a note body: finding them and checking one off.
#ifndef VELMO_SEARCH_TASKS_H_
#define VELMO_SEARCH_TASKS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/markdown_pass.h"

namespace velmo::search {

// One checkbox list item found in a text.
struct ParsedTask {
  std::string text;      // the line after the box, trimmed; may be empty
  size_t marker_offset;  // offset of the box's "[" in the text
  uint32_t line;         // 0-based line (LF-separated) holding the box
  uint32_t indent;       // leading spaces (1 each) and tabs (2 each) of that line
  bool checked;          // the box holds x or X

  friend bool operator==(const ParsedTask&, const ParsedTask&) = default;
};

// The tasks of `body` in text order. The Markdown parser decides what is a
// task: a box that opens a list item's paragraph, not one in code or prose.
std::vector<ParsedTask> extract_tasks_from_content(std::string_view body);

// The tasks of `body` at `boxes`, the task boxes a Markdown pass of the same
// `body` found (markdown_pass): what extract_tasks_from_content gives, for a
// caller whose pass also collected something else.
std::vector<ParsedTask> tasks_at_boxes(std::string_view body, std::span<const TaskBox> boxes);

// The first task on `line` whose text is `expected_text`; none when no task
// matches (the note changed since). Its box's mark is the byte after
// `marker_offset`.
std::optional<ParsedTask> find_task(std::string_view body, uint32_t line,
                                    std::string_view expected_text);

// `body` with the first task on `line` whose text is `expected_text` set to
// `checked` (one byte changes: "x" or " "), `body` unchanged when it already
// has that state, or nothing when no task matches (the note changed since).
std::optional<std::string> set_task_in_content(std::string_view body, uint32_t line,
                                               std::string_view expected_text, bool checked);

}  // namespace velmo::search

#endif  // VELMO_SEARCH_TASKS_H_
