#include "search/locate.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmo::search::locate
