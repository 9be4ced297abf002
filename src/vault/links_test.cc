/*
 * Checks link extraction by comparing whole ParsedLink values, so a wrong target, resolved path,
 * position or order fails a case. Each test resolves against one small fixed set of note paths. A
 * table covers the grammar, and further tests cover the linking note's influence, CR LF against LF
 * text, and finding and resolving as separate steps.
 */
#include "vault/links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::vault {
namespace {

using Links = std::vector<ParsedLink>;

class ExtractLinksTest : public ::testing::Test {
 protected:
  Links extract(std::string_view text, std::string_view from = "home.md") const {
    return extract_links_from_content(text, resolver_, from);
  }

  const std::vector<std::string> notes_ = {
      "Plan.md", "projects/Plan.md", "projects/tasks.md", "notes/My Plan.md", "a.md",
      "b.md",    "home.md"};
  // Declared after notes_ because members are built in declaration order and this one reads that
  // list. The resolved paths in the results are views into this resolver, so it has to outlive the
  // links a test holds.
  const LinkResolver resolver_{notes_};
};

TEST_F(ExtractLinksTest, GrammarTable) {
  const struct {
    std::string_view text;
    // Expected in output order, not by position: inline links of a line come before its wiki
    // links, so a.md at 11 precedes b at 0.
    Links links;
  } cases[] = {
      {"See [[Plan#Goals|the plan]].", {{"Plan", "Plan.md", 4}}},
      {"| [[Plan\\|alias]] |", {{"Plan", "Plan.md", 2}}},
      {"[[ |x]] [[#top]] [[  ]]", {}},
      {"[[ a ]]", {{"a", "a.md", 0}}},
      {"[[a#]]", {{"a", "a.md", 0}}},
      {"[x](notes/My%20Plan.md)", {{"notes/My Plan.md", "notes/My Plan.md", 0}}},
      {"[x](<notes/My Plan.md>)", {{"notes/My Plan.md", "notes/My Plan.md", 0}}},
      {"[x](a.md \"Title\")", {{"a.md", "a.md", 0}}},
      {"[x](a.md#part)", {{"a.md", "a.md", 0}}},
      {"[x](my note.md)", {{"my note.md", std::nullopt, 0}}},
      {"[x](%zz)", {{"%zz", std::nullopt, 0}}},
      {"![alt](image.png) ![[image.png]]", {{"image.png", std::nullopt, 19}}},
      {"[x](https://e.com) [y](mailto:a@b) [z](#heading) [w]( ) [v](<>)", {}},
      {"[x](C:/notes/a.md)", {{"C:/notes/a.md", "a.md", 0}}},  // not external
      {"[[b]] then [x](a.md)", {{"a.md", "a.md", 11}, {"b", "b.md", 0}}},
      {"[[a]] [[b]]", {{"a", "a.md", 0}, {"b", "b.md", 6}}},
      {"[[[a]]", {{"[a", std::nullopt, 0}}},
      {"[[Plan]](a.md)", {{"Plan", "Plan.md", 0}}},  // wiki brackets never start an inline link
      {"[see [x](b.md)](a.md)", {{"a.md", "a.md", 0}}},
      {"`[[a]]` and\n```\n[x](b.md)\n```", {{"a", "a.md", 1}, {"b.md", "b.md", 16}}},
      {"\u00e9 [[a]]", {{"a", "a.md", 3}}},  // positions count bytes
      {"x\n\n[[a]]", {{"a", "a.md", 3}}},
      {"one\r\ntwo\r\n[[a]]", {{"a", "a.md", 8}}},  // each CR LF counts one
      {"one\r\n\r\n[x](a.md)\r\n", {{"a.md", "a.md", 5}}},
      {"[[a]]\r", {{"a", "a.md", 0}}},
      {"no link [here\n[[a]] and [[b]]\n\nlast [x](a.md)",
       {{"a", "a.md", 14}, {"b", "b.md", 24}, {"a.md", "a.md", 36}}},
      {"[[a]]\n", {{"a", "a.md", 0}}},
      {"x\n[", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract(c.text), c.links) << c.text;
}

TEST_F(ExtractLinksTest, ResolvesFromTheLinkingNote) {
  // From projects/tasks.md the bare [[Plan]] picks the neighbour projects/Plan.md, while the
  // table's texts, read from home.md, get Plan.md.
  EXPECT_EQ(extract("[[Plan]] [x](../Plan.md) [y](./tasks.md)", "projects/tasks.md"),
            (Links{{"../Plan.md", "Plan.md", 9},
                   {"./tasks.md", "projects/tasks.md", 25},
                   {"Plan", "projects/Plan.md", 0}}));
}

TEST_F(ExtractLinksTest, LineEndsOfEitherKindGiveTheSameLinks) {
  // A text with CR LF line ends is read line by line; one without is
  // searched for brackets: the two must agree, each CR LF counting one.
  const std::string lf =
      "# Plan [draft\n- [ ] task [[Plan]]\n\n  [x](projects/tasks.md) [[b|B]] [y](a.md)\n"
      "[[\n]]\ntext without links\n![[a]] [[notes/My Plan]]\n[z](<b.md>)";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const Links from_lf = extract(lf);
  // Seven counts the complete links only: "[draft" and the brackets split over two lines give
  // none. Without this check, two empty results would also agree.
  EXPECT_EQ(from_lf.size(), 7u);
  EXPECT_EQ(extract(crlf), from_lf);
}

TEST_F(ExtractLinksTest, EmptyTextHasNoLinks) { EXPECT_TRUE(extract("").empty()); }

// Found on one thread and resolved on another, links are those extracted in
// one step; resolving again from another note replaces what was resolved.
TEST_F(ExtractLinksTest, FoundThenResolvedAreTheLinksExtracted) {
  const std::string_view text = "[[Plan]] [x](../Plan.md) [y](./tasks.md) [[nowhere]] [[a]]";
  Links links = find_links(text);
  ASSERT_EQ(links.size(), 5u);
  for (const ParsedLink& link : links) EXPECT_FALSE(link.resolved) << link.target;
  resolve_links(links, resolver_, "projects/tasks.md");
  EXPECT_EQ(links, extract(text, "projects/tasks.md"));
  // The links still hold the paths of the first pass here, so a stale one would show in the
  // comparison below.
  resolve_links(links, resolver_, "home.md");
  EXPECT_EQ(links, extract(text, "home.md"));
  // Proves that the two linking notes give different results; otherwise the replacement check
  // above could pass without anything being replaced.
  EXPECT_NE(extract(text, "home.md"), extract(text, "projects/tasks.md"));
}

}  // namespace
}  // namespace velmo::vault
