#include "search/markdown_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmo::search {
namespace {

// A scan asks one pass for both boxes and code: each must be what a pass
// asked for it alone gives. The cases stand where the task-list extension
// could reach code: a box followed by a span, a fence or indented text, a
// box alone on its line before code, a box that could be a reference link.
TEST(MarkdownPassTest, BoxesAndCodeTogetherAreWhatEachPassGivesAlone) {
  constexpr std::string_view kBodies[] = {
      "- [ ] `span` after a box\n- [x] ``two `ticks` `` here\n",
      "- [ ] ```\nnot a fence\n```\n",
      "- [ ]     four spaces after the box\n",
      "- [ ]\n      code under a box alone\n",
      "- [x]\t`tab` after the box\n\n    indented block\n",
      "[x]: /url\n\n- [x] `reference` label\n",
      "1. [ ] ~~~\n   ~~~\n2. [X] `n`\n",
      "> - [ ] `quoted`\n>\n>     quoted code\n",
      "- a\n  - [ ] nested `x`\n\n        deep code\n",
      "- [ ] one\n---\n- [ ] `two`\n  ===\n",
      "- [ ] a\r\n  ```\r\n  fenced in item\r\n  ```\r\n",
      "```\n- [ ] in a fence\n```\n- [ ] `after`",
      "- [ ]",
      "- [x] `unclosed span\n- [ ] closes` here\n",
      "no code, [ ] no task\n",
      "",
  };
  for (std::string_view body : kBodies) {
    const MarkdownPass both = markdown_pass(body, {.task_boxes = true, .code = true});
    EXPECT_EQ(both.code, markdown_pass(body, {.code = true}).code) << body;
    EXPECT_EQ(both.task_boxes, markdown_pass(body, {.task_boxes = true}).task_boxes) << body;
    EXPECT_TRUE(markdown_pass(body, {.task_boxes = true}).code.empty()) << body;
    EXPECT_TRUE(markdown_pass(body, {.code = true}).task_boxes.empty()) << body;
  }
}

// The code text starts with room for a usual note's code and grows from
// there: texts ending just short of that room, at it and past it, in spans
// and blocks, must come out whole.
TEST(MarkdownPassTest, CodeTextIsWholeAtAndAcrossItsFirstRoom) {
  const struct {
    const char* name;
    std::string body;
    std::string code;
  } kCases[] = {
      {"a span of 254", "`" + std::string(254, 'a') + "`\n", " " + std::string(254, 'a')},
      {"a span of 255", "`" + std::string(255, 'b') + "`\n", " " + std::string(255, 'b')},
      {"a span of 256", "`" + std::string(256, 'c') + "`\n", " " + std::string(256, 'c')},
      {"a block of 255 and its end", "```\n" + std::string(255, 'd') + "\n```\n",
       std::string(255, 'd') + "\n\n"},
      {"a block past the room, then a span", "```\n" + std::string(600, 'e') + "\n```\n\nand `f`\n",
       std::string(600, 'e') + "\n\n f"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(markdown_pass(c.body, {.code = true}).code, c.code) << c.name;
  }
}

TEST(MarkdownPassTest, FindsBoxesAndCodeInTextOrder) {
  const std::string_view body = "- [ ] `a` first\n- [X] second\n\n```\nb\n```\n";
  const MarkdownPass pass = markdown_pass(body, {.task_boxes = true, .code = true});
  const std::vector<TaskBox> boxes = {{2, false}, {body.find("[X]"), true}};
  EXPECT_EQ(pass.task_boxes, boxes);
  EXPECT_EQ(pass.code, " ab\n\n");
  EXPECT_EQ(markdown_pass(body, {}).code, "");
}

}  // namespace
}  // namespace velmo::search
