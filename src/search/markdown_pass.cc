#include "search/markdown_pass.h"

#include <md4c.h>

#include <string>
#include <string_view>

namespace velmo::search {
namespace {

struct Collector {
  MarkdownPass* out;
  bool code;            // collect code text
  int code_blocks = 0;  // open code blocks (md4c does not nest them, but be safe)
  int code_spans = 0;   // open inline code spans
};

Collector& collector(void* user) { return *static_cast<Collector*>(user); }

// The code text starts with room for this much: it grows by pieces of a few
// bytes, and doubling from a string's inline size took four or five
// allocations for the code of a usual note.
constexpr size_t kFirstCodeBytes = 256;

void append_code(Collector& c, std::string_view piece) {
  std::string& code = c.out->code;
  if (code.empty()) code.reserve(kFirstCodeBytes);
  code.append(piece);
}

int enter_block(MD_BLOCKTYPE type, void* detail, void* user) {
  Collector& c = collector(user);
  if (type == MD_BLOCK_CODE) {
    ++c.code_blocks;
  } else if (type == MD_BLOCK_LI) {
    // Only a parse with the task-list extension marks items as tasks.
    const auto* li = static_cast<const MD_BLOCK_LI_DETAIL*>(detail);
    if (li->is_task && li->task_mark_offset != 0) {
      c.out->task_boxes.push_back(
          {li->task_mark_offset - 1u, li->task_mark == 'x' || li->task_mark == 'X'});
    }
  }
  return 0;
}

int leave_block(MD_BLOCKTYPE type, void*, void* user) {
  Collector& c = collector(user);
  if (type == MD_BLOCK_CODE) {
    --c.code_blocks;
    if (c.code) append_code(c, "\n");
  }
  return 0;
}

int enter_span(MD_SPANTYPE type, void*, void* user) {
  Collector& c = collector(user);
  if (type == MD_SPAN_CODE) {
    ++c.code_spans;
    if (c.code) append_code(c, " ");
  }
  return 0;
}

int leave_span(MD_SPANTYPE type, void*, void* user) {
  if (type == MD_SPAN_CODE) --collector(user).code_spans;
  return 0;
}

int text(MD_TEXTTYPE, const MD_CHAR* text, MD_SIZE size, void* user) {
  Collector& c = collector(user);
  if (c.code && (c.code_blocks > 0 || c.code_spans > 0)) append_code(c, {text, size});
  return 0;
}

// Whether the parser could find a task box in `body`: it reports one only
// where a "[" is followed by its mark (" ", "x" or "X"). Most notes have
// none.
bool may_hold_task_boxes(std::string_view body) {
  for (size_t at = body.find('['); at != std::string_view::npos && at + 1 < body.size();
       at = body.find('[', at + 1)) {
    const char mark = body[at + 1];
    if (mark == ' ' || mark == 'x' || mark == 'X') return true;
  }
  return false;
}

// Whether the parser could find code in `body`: code spans and fences need
// a backtick or a tilde, indented code four columns of blanks, which take
// four spaces or a tab. A third of the notes have none of these.
bool may_hold_code(std::string_view body) {
  for (char mark : {'`', '~', '\t'}) {
    if (body.find(mark) != std::string_view::npos) return true;
  }
  return body.find("    ") != std::string_view::npos;
}

}  // namespace

MarkdownPass markdown_pass(std::string_view body, MarkdownWants wants) {
  MarkdownPass out;
  wants.task_boxes = wants.task_boxes && may_hold_task_boxes(body);
  wants.code = wants.code && may_hold_code(body);
  if (!wants.task_boxes && !wants.code) return out;
  Collector collector{&out, wants.code};
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = wants.task_boxes ? MD_FLAG_TASKLISTS : 0;
  parser.enter_block = enter_block;
  parser.leave_block = leave_block;
  parser.enter_span = enter_span;
  parser.leave_span = leave_span;
  parser.text = text;
  md_parse(body.data(), static_cast<MD_SIZE>(body.size()), &parser, &collector);
  return out;
}

}  // namespace velmo::search
