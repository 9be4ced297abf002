/*
 * Checks which boxes in a Markdown body count as tasks, what is recorded for each, and how one is
 * checked off. Full results are compared where offsets, lines and indents matter, bare counts
 * where only recognition does. The toggling cases find a task by its line and text together and
 * compare the entire returned body, so a stray change elsewhere would show.
 */
#include "search/tasks.h"

#include <gtest/gtest.h>

namespace velmo::search {
namespace {

TEST(ExtractTasksTest, FindsTasksWhereTheParserSeesThem) {
  const std::string body =
      "- [ ] Buy milk\n"          // 0
      "- [X] Done thing\n"        // 1
      "    - [x] nested four\n"   // 2
      "1. [ ] numbered\n"         // 3
      "[ ] not a list item\n"     // 4
      "\n"                        // 5
      "> - [ ] quoted\n"          // 6
      "\n"                        // 7
      "```\n"                     // 8
      "- [ ] in a fence\n"        // 9
      "```\n"                     // 10
      "- [-] hyphen box\n"        // 11
      "- [ ]    \n"               // 12
      "- `[ ]` code span\n";      // 13
  const auto tasks = extract_tasks_from_content(body);
  // Each offset is found by searching for a string that first occurs at the box meant. The quoted
  // task has indent 0 because its line starts with `>`, not whitespace.
  const std::vector<ParsedTask> expected = {
      {"Buy milk", 2, 0, 0, false},
      {"Done thing", body.find("[X]"), 1, 0, true},
      {"nested four", body.find("[x] nested"), 2, 4, true},
      {"numbered", body.find("[ ] numbered"), 3, 0, false},
      {"quoted", body.find("[ ] quoted"), 6, 0, false},
      {"", body.find("[ ]    "), 12, 0, false},
  };
  EXPECT_EQ(tasks, expected);
}

TEST(ExtractTasksTest, EachBoxFormIsFoundInABodyOfItsOwn) {
  const struct {
    std::string_view body;
    size_t tasks;
  } kCases[] = {
      {"- [ ] a", 1}, {"- [x] a", 1},          {"- [X] a", 1},     {"* [ ] a\n+ [x] b", 2},
      {"- [ ]", 1},   {"text\n\n- [x]\n", 1},  {"- [y] a", 0},     {"- [] a", 0},
      {"- [", 0},     {"[[x]] and [a](b)", 0}, {"no brackets", 0}, {"", 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(extract_tasks_from_content(c.body).size(), c.tasks) << c.body;
  }
}

// The text runs up to the LF, so the CR is still in it until the trim.
TEST(ExtractTasksTest, TabIndentCountsTwoAndCrLfIsTrimmed) {
  const std::string body = "- a\r\n\t- [ ] tabbed\r\n";
  const auto tasks = extract_tasks_from_content(body);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].indent, 2u);
  EXPECT_EQ(tasks[0].text, "tabbed");
  EXPECT_EQ(tasks[0].line, 1u);
}

TEST(ExtractTasksTest, BoxesGivenOutOfTextOrderKeepTheirLines) {
  const std::string body = "- [ ] a\n\n- [x] b\n- [ ] c";
  const TaskBox boxes[] = {{body.find("[x]"), true}, {2, false}, {body.find("[ ] c"), false}};
  const std::vector<ParsedTask> expected = {
      {"b", body.find("[x]"), 2, 0, true},
      {"a", 2, 0, 0, false},
      {"c", body.find("[ ] c"), 3, 0, false},
  };
  EXPECT_EQ(tasks_at_boxes(body, boxes), expected);
}

TEST(SetTaskTest, TogglesExactlyOneByte) {
  const std::string body = "intro\n- [X] Ship it  now\n- [ ] Ship it  now\n";
  auto unchecked = set_task_in_content(body, 1, "Ship it  now", false);
  ASSERT_TRUE(unchecked);
  EXPECT_EQ(*unchecked, "intro\n- [ ] Ship it  now\n- [ ] Ship it  now\n");

  auto checked = set_task_in_content(body, 2, "Ship it  now", true);
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, "intro\n- [X] Ship it  now\n- [x] Ship it  now\n");

  EXPECT_EQ(set_task_in_content(body, 1, "Ship it  now", true), body);  // already checked
  EXPECT_EQ(set_task_in_content(body, 1, "Ship it", false), std::nullopt);  // stale text
  EXPECT_EQ(set_task_in_content(body, 0, "Ship it  now", false), std::nullopt);  // stale line
}

TEST(SetTaskTest, SameLineAndTextTogglesTheFirst) {
  const std::string body = "- [ ] a\n";
  auto r = set_task_in_content(body, 0, "a", true);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "- [x] a\n");
  // Without boxes the result is empty before any line is counted.
  EXPECT_TRUE(extract_tasks_from_content("").empty());
}

}  // namespace
}  // namespace velmo::search
