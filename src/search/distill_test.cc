/*
 * Tests the summary and highlight extractors, first on tables of short notes with their expected
 * output. The highlight extractor is then held against two slower references kept here: the
 * defining pattern run on one line, and a walk over all lines that skips fenced code and hands the
 * others to that pattern. Both comparisons use chosen edge cases and then 20,000 random texts from
 * a fixed seed. A change to what counts as a phrase or a fence has to be made in the references
 * too, or these comparisons fail.
 */
#include "search/distill.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

#include "frontmatter/unicode_space.h"

namespace velmo::search {
namespace {

// A bare ">" adds nothing but keeps the callout open, while a line without a quote mark ends it,
// so a second callout is not read.
TEST(ExtractSummaryTest, Cases) {
  const struct {
    std::string_view text;
    std::string_view summary;
  } cases[] = {
      {"> [!SUMMARY]- Key points\n> first\n> second\n\nafter", "Key points\nfirst\nsecond"},
      {"> [!summary]\n> only lines\n", "only lines"},
      {"> [!summary] T\n>\n> goes on\n\n> not part", "T\ngoes on"},
      {"```\n> [!summary] code\n> x\n```\n", ""},
      {"> [!summary] one\n\n> [!summary] two\n", "one"},
      {"[!summary] no quote mark\n> x\n", ""},
      {"no callout at all", ""},
      {"  >  [!summary]+  Spaced\r\n> crlf line\r\n", "Spaced\ncrlf line"},
      {"\xE2\x80\x83> [!summary] em space lead\n", "em space lead"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_summary(c.text), c.summary) << c.text;
}

// Repeated phrases are kept, blank ones dropped. Either fence mark closes a fence that the other
// opened, which is why "after" is found behind "~~~".
TEST(ExtractHighlightsTest, Cases) {
  const struct {
    std::string_view text;
    std::string_view highlights;
  } cases[] = {
      {"**a** and ==b== then **c**", "a\nb\nc"},
      {"**spans\ntwo lines**", ""},
      {"****", ""},
      {"==   ==", ""},
      {"==  padded words  ==", "padded words"},
      {"**same** and later **same**", "same\nsame"},
      {"```\n**in fence**\n~~~\n**after**", "after"},
      {"`**in code span**`", "in code span"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_highlights(c.text), c.highlights) << c.text;
}

// The phrases of one line as the pattern that defines them finds them: what
// the scan of bytes must agree with.
std::string highlights_by_pattern(std::string_view text) {
  // Static, so that the pattern is compiled once and not for each of the many thousand calls.
  static const RE2 pattern("==([^=\\n]+?)==|\\*\\*([^*\\n]+?)\\*\\*");
  std::string out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece marked, bold;
  // Each match is consumed with its closing mark, which therefore cannot open the next phrase:
  // "=a==b==" gives "b" alone.
  while (RE2::FindAndConsume(&input, pattern, &marked, &bold)) {
    // Only one of the two groups takes part in a match; the other is left with null data.
    const re2::StringPiece& p = marked.data() != nullptr ? marked : bold;
    const auto phrase = frontmatter::trim(std::string_view(p.data(), p.size()));
    // A blank match is dropped but has used up its marks. In "**a*b** **c**" the pattern first
    // matches the blank between the two bold parts, so nothing is left to open "c" and the text
    // gives no phrase.
    if (phrase.empty()) continue;
    if (!out.empty()) out += '\n';
    out += phrase;
  }
  return out;
}

TEST(ExtractHighlightsTest, ScanAgreesWithThePattern) {
  const std::string_view cases[] = {
      "===a==",
      "==a===",
      "=a==b==",
      "==a= b==",
      "**a*b** **c**",
      "***a***",
      "==a**b==c**",
      "**a==b**c==",
      "== a \r b ==",
      "==caf\xC3\xA9== \xE2\x80\x9C**quoted**\xE2\x80\x9D",
      "==\xE2\x80\x83==",
      "==bad \xFF byte== **after**",
      "==lone \xC3== **x**",
      "==surrogate \xED\xA0\x80== **y**",
      "==overlong \xC0\xBD== **z**",
      "==cut \xE2\x80",
      std::string_view("==nul \0 inside==", 17),
      "=",
      "==",
      "**",
      "a==",
  };
  for (std::string_view text : cases) {
    // The reference knows neither lines nor fences, so the texts of this test must hold no LF and
    // no fence mark.
    EXPECT_EQ(extract_highlights(text), highlights_by_pattern(text)) << text;
  }
  // Lines drawn from the marks, letters, blanks and multi-byte characters,
  // valid or not, that decide where a phrase starts and ends.
  const std::string_view pieces[] = {"=", "*", "a", " ", "\r", "\xC3\xA9", "\xE2\x80\x83",
                                     "\xFF", "\xC3", "b"};
  std::mt19937 random(7);
  // Both bounds are included, hence the size less one; a length of 0 tests the empty line.
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1), length(0, 14);
  for (int n = 0; n < 20'000; ++n) {
    std::string line;
    for (size_t i = length(random); i > 0; --i) line += pieces[piece(random)];
    // Stops at the first mismatch, since one line is enough to trace.
    ASSERT_EQ(extract_highlights(line), highlights_by_pattern(line)) << line;
  }
}

// The phrases of a whole text as the lines' walk finds them: each line
// (CR before LF dropped) outside fenced code, through the pattern.
std::string highlights_by_lines(std::string_view text) {
  std::string out;
  bool in_fence = false;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    // After a last line without LF this is one past the end, which ends the loop.
    start = end + 1;
    const std::string_view lead = frontmatter::trim_start(line);
    const bool fence = lead.starts_with("```") || lead.starts_with("~~~");
    // Flipped before the check below: a closing fence line has already cleared the flag, and only
    // `fence` keeps that line itself out.
    if (fence) in_fence = !in_fence;
    if (fence || in_fence) continue;
    const std::string phrases = highlights_by_pattern(line);
    // Without this, lines that give no phrase would leave empty lines in the result.
    if (phrases.empty()) continue;
    if (!out.empty()) out += '\n';
    out += phrases;
  }
  return out;
}

// Covers what the extractor works out without visiting each line: where lines start, and whether a
// fence is open there. In the second case "```js" opens and "~~~" closes, so only "c" is found.
TEST(ExtractHighlightsTest, FindsWhatTheLinesWalkFindsInWholeTexts) {
  const std::string_view cases[] = {
      "==a==\n```\n==b==\n```\n==c==",
      "  ```js ==a==\n==b==\n~~~\n==c==",
      "\xE2\x80\x83~~~\n==in==\n```\n==still in==\n~~~\n==out==",
      "x ``` ==not a fence==\n==a==\r\n**b**\r",
      "==a==\n\n\n**b**\n",
      "```\n```\n==after two==",
  };
  for (std::string_view text : cases) {
    EXPECT_EQ(extract_highlights(text), highlights_by_lines(text)) << text;
  }
  // Single and doubled marks, fences and both line ends are separate pieces, so that fences also
  // turn up in mid-line and marks join across pieces.
  const std::string_view pieces[] = {"```", "~~~", "\n", "\r\n", " ", "\t", "=", "==", "*",
                                     "**", "a", "b", "\xC3\xA9", "\xE2\x80\x83", "\xFF"};
  std::mt19937 random(11);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1), length(0, 30);
  for (int n = 0; n < 20'000; ++n) {
    std::string text;
    for (size_t i = length(random); i > 0; --i) text += pieces[piece(random)];
    ASSERT_EQ(extract_highlights(text), highlights_by_lines(text)) << text;
  }
}

}  // namespace
}  // namespace velmo::search
