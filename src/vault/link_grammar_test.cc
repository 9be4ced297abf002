#include "vault/link_grammar.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>

namespace velmo::vault {
namespace {

TEST(SplitWikilinkTest, SplitsAtTheFirstBar) {
  const struct {
    std::string_view inner, target, rest;
  } cases[] = {
      {"Plan", "Plan", ""}, {"Plan|shown", "Plan", "|shown"}, {"Plan\\|alias", "Plan", "\\|alias"},
      {"|x", "", "|x"},     {"a|b|c", "a", "|b|c"},           {"a#h|b", "a#h", "|b"},
  };
  for (const auto& c : cases) {
    const WikiLinkParts parts = split_wikilink(c.inner);
    EXPECT_EQ(parts.target, c.target) << c.inner;
    EXPECT_EQ(parts.rest, c.rest) << c.inner;
  }
}

TEST(WikiLinkReTest, MatchesDoubleBracketsAroundANonBracketRun) {
  std::string inner;
  EXPECT_TRUE(RE2::FullMatch("[[a|b#c]]", wiki_link_re(), &inner));
  EXPECT_EQ(inner, "a|b#c");
  EXPECT_TRUE(RE2::FullMatch("[[]]", wiki_link_re()));
  EXPECT_FALSE(RE2::PartialMatch("[[a]b]]", wiki_link_re()));
  EXPECT_TRUE(RE2::FullMatch("[[\xff\xfe]]", wiki_link_re()));  // bytes, not characters
}

// The parts of an inline link as texts: link text, destination, what follows.
struct Parts {
  std::string_view text, destination, after;
};

std::optional<Parts> parts_of(std::string_view line, size_t open) {
  const auto span = parse_inline_link(line, open);
  if (!span) return std::nullopt;
  return Parts{
      line.substr(span->text_begin, span->text_end - span->text_begin),
      line.substr(span->destination_begin, span->destination_end - span->destination_begin),
      line.substr(span->end)};
}

TEST(ParseInlineLinkTest, FindsTextDestinationAndEnd) {
  const struct {
    std::string_view line;
    Parts parts;
  } cases[] = {
      {"[x](a.md)", {"x", "a.md", ""}},
      {"[x](a.md \"Title\") tail", {"x", "a.md", " tail"}},
      {"[x](a.md 'T')", {"x", "a.md", ""}},
      {"[x](a.md (T))", {"x", "a.md", ""}},
      {"[x](my note.md)", {"x", "my note.md", ""}},
      {"[x](  a.md\t )", {"x", "a.md", ""}},
      {"[x](<my note.md> \"t\")", {"x", "<my note.md>", ""}},
      {"[x](<a>b>)", {"x", "<a>", ""}},
      {"[a [b] c](d.md)", {"a [b] c", "d.md", ""}},
      {"[a \\] b](d.md)", {"a \\] b", "d.md", ""}},
      {"[x](a(b).md)", {"x", "a(b).md", ""}},
      {"[x](a\\).md)", {"x", "a\\).md", ""}},
      {"[x]()", {"x", "", ""}},
      {"[x](a.md)(b.md)", {"x", "a.md", "(b.md)"}},
  };
  for (const auto& c : cases) {
    const auto parts = parts_of(c.line, 0);
    ASSERT_TRUE(parts.has_value()) << c.line;
    EXPECT_EQ(parts->text, c.parts.text) << c.line;
    EXPECT_EQ(parts->destination, c.parts.destination) << c.line;
    EXPECT_EQ(parts->after, c.parts.after) << c.line;
  }
}

TEST(ParseInlineLinkTest, RefusesWhatIsNotALink) {
  for (std::string_view line : {"[x] (a.md)", "[x](a.md", "[x](", "[x](   ", "[x](<a.md",
                                "[x](<a.md>", "[x", "[x\\](a.md)", "[[x]]", "[x](a(b.md)"}) {
    EXPECT_FALSE(parse_inline_link(line, 0).has_value()) << line;
  }
}

TEST(ParseInlineLinkTest, StartsAtTheGivenBracket) {
  const auto parts = parts_of("see [x](a.md) and", 4);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->destination, "a.md");
  EXPECT_EQ(parts->after, " and");
}

TEST(IsExternalLinkTest, SchemesAndAddresses) {
  const struct {
    std::string_view target;
    bool external;
  } cases[] = {
      {"https://example.com", true},
      {"mailto:me@example.com", true},
      {"x-app+1.0:open", true},
      {"app://open", true},
      {"C:/notes/a.md", false},
      {"a.md", false},
      {"1ab:c", false},
      {"ab cd:e", false},
      {"notes/a:b.md", false},
      {"x://y", true},
      {":a", false},
      {"", false},
      {"a:b", false},
      {"ab:", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_external_link(c.target), c.external) << c.target;
}

TEST(PercentDecodeTest, DecodesValidEscapesIntoUtf8) {
  const struct {
    std::string_view text, decoded;
  } cases[] = {
      {"My%20Plan.md", "My Plan.md"},
      {"%e2%82%AC", "\u20ac"},
      {"a%2Fb", "a/b"},
      {"100%", "100%"},
      {"%2", "%2"},
      {"%zz%20", "%zz "},
      {"%FF", "%FF"},
      {"%C3", "%C3"},
      {"plain", "plain"},
      {"%%41", "%A"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
}

TEST(StripMdExtensionTest, RemovesAFinalMdIgnoringAsciiCase) {
  const struct {
    std::string_view text, stripped;
  } cases[] = {
      {"a.md", "a"}, {"A.MD", "A"},      {"x/y.Md", "x/y"},   {".md", ".md"},
      {"md", "md"},  {"a.mdx", "a.mdx"}, {"a.md.md", "a.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_md_extension(c.text), c.stripped) << c.text;
}

}  // namespace
}  // namespace velmo::vault
