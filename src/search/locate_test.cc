#include "search/locate.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "search/matcher.h"
#include "search/schema.h"

namespace velmo::search::locate {
namespace {

query::Matcher matcher_for(std::string_view free_text) {
  skelvan::tokenizer::TokenizerManager analyzers;
  SearchSchema::register_analyzers(analyzers);
  auto matcher = query::Matcher::create(query::free_terms(free_text), analyzers);
  EXPECT_TRUE(matcher) << free_text;
  return std::move(*matcher);
}

TEST(LocateLineTest, TheFirstMatchingLineAndItsParagraph) {
  auto budget = matcher_for("budget");
  const std::string_view body =
      "# Plan\r\n"
      "\r\n"
      "intro line\n"
      "the Budget is set\n"
      "and agreed\n"
      "  \t\n"
      "budget again\n";
  EXPECT_EQ(locate_line(budget, body),
            (Located{3, "the Budget is set", "intro line\nthe Budget is set\nand agreed"}));

  // A match on the first line gives line 0; a lone line is its own paragraph.
  EXPECT_EQ(locate_line(budget, "budget\n\nnext"), (Located{0, "budget", "budget"}));
  // A final line without a line feed counts; a lone carriage return stays.
  EXPECT_EQ(locate_line(budget, "x\ny\rbudget"), (Located{1, "y\rbudget", "x\ny\rbudget"}));
  EXPECT_EQ(locate_line(budget, "nothing here\n\n"), std::nullopt);
  EXPECT_EQ(locate_line(budget, ""), std::nullopt);
}

TEST(LocateLineTest, HighlightsTakeTheFirstMatchingLine) {
  auto plan = matcher_for("plan");
  EXPECT_EQ(first_matching_line(plan, "a quote\nthe Plans we made\nplan B"), "the Plans we made");
  EXPECT_EQ(first_matching_line(plan, "a quote\n"), std::nullopt);
}

// The line holding each byte of a table of bodies, against the lines cut
// one by one: line feeds, carriage returns before them, blank lines of
// white space around paragraphs, a first and a last line of the body.
TEST(LocatedAtTest, EveryByteOfANonBlankLineGivesItsLineAndParagraph) {
  std::vector<std::string> bodies = {
      "one",
      "# Plan\r\n\r\nintro line\nthe Budget is set\nand agreed\n  \t\nbudget again\n",
      "a\nb\n\n\nc\r\nd\re\n \nf",
      "\n\nx\n",
  };
  // Lines of 0 to 22 bytes, so that line feeds fall at every place of the
  // blocks the count reads them in.
  std::string lines_of_every_length;
  for (int i = 0; i < 40; ++i) lines_of_every_length += std::string((i * 7) % 23, 'w') + "\n";
  bodies.push_back(lines_of_every_length);
  for (const std::string& body : bodies) {
    // The lines as views of the body, each with where it starts.
    std::vector<std::pair<size_t, std::string_view>> lines;
    for (size_t start = 0; start < body.size();) {
      size_t end = body.find('\n', start);
      const size_t next = end == std::string::npos ? body.size() : end + 1;
      if (end == std::string::npos) end = body.size();
      std::string_view line = std::string_view(body).substr(start, end - start);
      if (next != end && line.ends_with('\r')) line.remove_suffix(1);
      lines.emplace_back(start, line);
      start = next;
    }
    const auto blank = [](std::string_view line) {
      return line.find_first_not_of(" \t\r") == std::string_view::npos;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
      const auto& [start, line] = lines[i];
      if (blank(line)) continue;
      size_t first = i;
      while (first > 0 && !blank(lines[first - 1].second)) --first;
      size_t last = i;
      while (last + 1 < lines.size() && !blank(lines[last + 1].second)) ++last;
      std::string paragraph;
      for (size_t k = first; k <= last; ++k) {
        if (k > first) paragraph += '\n';
        paragraph += lines[k].second;
      }
      for (size_t offset = start; offset < start + line.size(); ++offset) {
        EXPECT_EQ(located_at(body, offset), (Located{i, std::string(line), paragraph}))
            << ::testing::PrintToString(body) << " at " << offset;
      }
    }
  }
}

}  // namespace
}  // namespace velmo::search::locate
