/*
 * Checks the link grammar in two ways: tables of hand-written cases, and comparisons of a fast
 * implementation with a simpler one. The bracket scan must find the same wiki links as the RE2
 * pattern, and InlineLinkParser must agree with a plain reader written here, both when it reads
 * bytes directly and after it has indexed the line. The random lines come from fixed seeds, so a
 * rerun of the same build repeats them.
 */
#include "vault/link_grammar.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velmo::vault {
namespace {

// For the bytes Plan\|alias the bar is at 5 and the backslash at 4, so the cut falls at 4 and the
// backslash goes to rest. A bar at 0 has no byte before it to test.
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

// Every match of the pattern in `line`, as (offset of "[[", inner text).
std::vector<std::pair<size_t, std::string>> pattern_matches(std::string_view line) {
  std::vector<std::pair<size_t, std::string>> out;
  re2::StringPiece input(line.data(), line.size());
  re2::StringPiece inner;
  while (re2::RE2::FindAndConsume(&input, wiki_link_re(), &inner)) {
    // The captured text is a view into the line, so its distance from the line's start, less the
    // two bytes of "[[", is the match's offset.
    out.emplace_back(static_cast<size_t>(inner.data() - line.data()) - 2, std::string(inner));
  }
  return out;
}

std::vector<std::pair<size_t, std::string>> scanned_matches(std::string_view line) {
  std::vector<std::pair<size_t, std::string>> out;
  // Resumes just after the "]]", where FindAndConsume resumes too: two brackets on each side make
  // the 4. In "[[a]]]" the match at 0 has one inner byte, so the next search starts at 5.
  for (auto m = find_wiki_link(line, 0); m;
       m = find_wiki_link(line, m->open + m->inner.size() + 4)) {
    out.emplace_back(m->open, std::string(m->inner));
  }
  return out;
}

// Inner text may hold "[": "[[a[[b]]" gives one match at 0 with inner "a[[b". In "[[a] [[b]]" the
// first start fails at its single "]", and the match is found at 5.
TEST(FindWikiLinkTest, FindsWhatThePatternFinds) {
  const std::string_view cases[] = {
      "",     "[[a]]",   "[[[a]]",   "[[a]b]]", "[[a]] and [[b|c]]", "[[]]",          "x[[a",
      "[[a]", "]][[b]]", "[[a[[b]]", "[[a]]]",  "[[\xff\xfe]]",      "[ [a]] [[ok]]", "[[a] [[b]]",
  };
  for (std::string_view line : cases) {
    EXPECT_EQ(scanned_matches(line), pattern_matches(line)) << line;
  }
  // Lines of brackets, bars and letters, where starts and ends crowd.
  std::mt19937 random(7);
  const std::string_view alphabet = "[[]]|a ";
  for (int round = 0; round < 20000; ++round) {
    std::string line(random() % 16, ' ');
    for (char& c : line) c = alphabet[random() % alphabet.size()];
    ASSERT_EQ(scanned_matches(line), pattern_matches(line)) << line;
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
  // These are views into the parsed line, which must outlive them.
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

// In "[x](<a>b>)" the first ">" ends the destination and the first ")" after it ends the link, so
// "b>" is passed over. A blank starts a title only if a quote or "(" follows it, which is why "my
// note.md" stays whole.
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

// "[x](a(b.md)" fails because its one ")" closes only the inner parenthesis, and "[x\\](a.md)"
// because the escaped "]" leaves the text open.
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

// The inline link at `open` read the plain way, every read from the bracket
// on: the model InlineLinkParser must agree with.
std::optional<InlineLinkSpan> model_parse(std::string_view line, size_t open) {
  size_t close = std::string_view::npos;
  int depth = 0;
  for (size_t i = open; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '[') {
      ++depth;
    } else if (line[i] == ']' && --depth == 0) {
      close = i;
      break;
    }
  }
  if (close == std::string_view::npos || close + 1 >= line.size() || line[close + 1] != '(') {
    return std::nullopt;
  }
  size_t start = close + 2;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  if (start >= line.size()) return std::nullopt;
  if (line[start] == '<') {
    const size_t gt = line.find('>', start);
    const size_t paren = gt == std::string_view::npos ? gt : line.find(')', gt);
    if (paren == std::string_view::npos) return std::nullopt;
    // The angle form has no title rule to apply, so its real destination end is given and
    // expect_same compares it.
    return InlineLinkSpan{open + 1, close, start, gt + 1, paren + 1};
  }
  // The "(" before start is already counted. Skipping the blanks after it cannot change the depth.
  depth = 1;
  size_t paren = std::string_view::npos;
  for (size_t i = start; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '(') {
      ++depth;
    } else if (line[i] == ')' && --depth == 0) {
      paren = i;
      break;
    }
  }
  if (paren == std::string_view::npos) return std::nullopt;
  // The destination's end is parse_inline_link's own rule, checked by the
  // tables above; here only the bounds of the parts are compared.
  return InlineLinkSpan{open + 1, close, start, 0, paren + 1};
}

void expect_same(const std::optional<InlineLinkSpan>& got,
                 const std::optional<InlineLinkSpan>& want, std::string_view line, size_t open,
                 size_t limit) {
  // A failed ASSERT returns from this function only, before an empty optional could be
  // dereferenced; the caller's loop goes on.
  ASSERT_EQ(got.has_value(), want.has_value())
      << ::testing::PrintToString(line) << " at " << open << " before " << limit;
  if (!got) return;
  EXPECT_EQ(got->text_end, want->text_end) << ::testing::PrintToString(line) << " at " << open;
  EXPECT_EQ(got->destination_begin, want->destination_begin) << ::testing::PrintToString(line);
  EXPECT_EQ(got->end, want->end) << ::testing::PrintToString(line) << " at " << open;
  // Zero marks an end the model left out; a real one is past the "[" and so above zero.
  if (want->destination_end != 0) {
    EXPECT_EQ(got->destination_end, want->destination_end);
  }
}

TEST(InlineLinkParserTest, AgreesWithThePlainReadingBeforeAndAfterItIndexesTheLine) {
  // Lines of the bytes that matter to links, after a run of brackets that
  // never close: the plain reads soon pass their allowance there, and every
  // later parse goes through the index.
  std::mt19937 rng(20250611);
  const std::string_view alphabet = "[[]]()<>\\ a\t!";
  const std::string unclosed(200, '[');
  for (int round = 0; round < 1500; ++round) {
    std::string tail(std::uniform_int_distribution<size_t>(1, 40)(rng), ' ');
    for (char& c : tail)
      c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
    for (const bool indexed : {false, true}) {
      const std::string line = indexed ? unclosed + tail : tail;
      InlineLinkParser parser(line);
      if (indexed) {
        // Each of these parses fails, since a tail of at most 40 bytes cannot close some 200
        // brackets. With a one-byte tail the allowance is 4 * 201 + 256 = 1060; five reads take
        // 995 and the sixth uses up the rest, so the index serves from the seventh on.
        for (size_t open = 0; open < 8; ++open) EXPECT_FALSE(parser.parse(open).has_value());
      }
      // Opens in the tail sit above the unclosed run: a "[" at 200 has level 201, and its match is
      // the first later "]" that returns to level 200.
      for (size_t open = indexed ? unclosed.size() : 0; open < line.size(); ++open) {
        if (line[open] != '[') continue;
        // The index covers the whole line, so a random limit checks that closings beyond it are
        // refused.
        const size_t limit = std::uniform_int_distribution<size_t>(open + 1, line.size())(rng);
        const std::string_view bounded = std::string_view(line).substr(0, limit);
        expect_same(parser.parse(open, limit), model_parse(bounded, open), line, open, limit);
        const size_t wiki = parser.find_wiki_close(open, limit);
        EXPECT_EQ(wiki, bounded.find("]]", open))
            << ::testing::PrintToString(line) << " at " << open;
      }
    }
  }
}

// Reading to the end from each of the 40,000 brackets would take about 1.6 billion steps. The
// allowance here is 4 * 80,015 + 256 = 320,316 bytes, which five parses use up; the rest are
// lookups. Neither "[" of "[[w]]" is an inline link, as no "(" follows its closing bracket.
TEST(InlineLinkParserTest, ALongLineOfUnclosedBracketsStillYieldsItsLink) {
  std::string line;
  for (int i = 0; i < 40'000; ++i) line += "[a";
  const size_t link = line.size();
  line += "[x](a.md) [[w]]";
  InlineLinkParser parser(line);
  std::vector<size_t> found;
  for (size_t open = line.find('['); open != std::string::npos; open = line.find('[', open + 1)) {
    if (auto span = parser.parse(open)) found.push_back(open);
  }
  EXPECT_EQ(found, std::vector<size_t>{link});
  EXPECT_EQ(parser.find_wiki_close(0, line.size()), line.size() - 2);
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

// Validity is judged on the whole result: three escapes together form the euro sign, while a lone
// "%C3" brings the original text back. In "%%41" the first "%" has no hex digit after it and is
// copied alone, then "%41" becomes "A".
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
      {"Folder/My%20Plan%20x%2", "Folder/My Plan x%2"},
      {"a%41%42b%", "aABb%"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
}

// Exactly ".md" is kept, so stripping never leaves an empty name, and "a.md.md" loses one
// extension only.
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
