// One Markdown parse of a note's body for what the database and the index
// read from its structure: the checkbox of each task item and the text of its
// code. A scan needs both of most notes, and the parse is the costly part of
// either, so one pass collects whichever the caller asks for.
#ifndef VELMO_SEARCH_MARKDOWN_PASS_H_
#define VELMO_SEARCH_MARKDOWN_PASS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::search {

// A task item's checkbox as the parser reports it.
struct TaskBox {
  size_t bracket;  // offset of the box's "[" in the text
  bool checked;    // the box holds x or X

  friend bool operator==(const TaskBox&, const TaskBox&) = default;
};

// What a pass collects.
struct MarkdownWants {
  bool task_boxes = false;
  bool code = false;
};

struct MarkdownPass {
  // The boxes of task list items, in text order (empty unless asked for).
  std::vector<TaskBox> task_boxes;
  // The text of each code block, fenced or indented, followed by "\n", and
  // each inline code span as a space and its text, in text order (empty
  // unless asked for).
  std::string code;
};

// Parses `body` once for what `wants` names. Code is what the parser finds
// with no extension enabled; task boxes need its task-list extension, which
// changes no code block or span (it only moves a list item's first line past
// its box), so one parse with it gives both. A body that cannot hold what is
// asked for (no "[ ]"/"[x]" for boxes; no backtick, tilde, tab or four
// spaces for code) is not parsed.
MarkdownPass markdown_pass(std::string_view body, MarkdownWants wants);

}  // namespace velmo::search

#endif  // VELMO_SEARCH_MARKDOWN_PASS_H_
