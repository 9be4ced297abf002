#include "search/body_scan.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frontmatter/unicode_space.h"
#include "search/indexed_vault_testing.h"
#include "search/ranked_search.h"
#include "skelvan/tokenizer/unicode.h"

namespace velmo::search {
namespace {

constexpr int64_t kNow = 1771421400;

// Bodies that probe where one pass could part from the separate analyses:
// stems, prefixes, letter case and accents, words beyond ASCII, a long
// text of several fragments, white space around the text, line ends.
std::vector<std::string> bodies() {
  std::string long_text;
  for (int i = 0; i < 30; ++i) long_text += "filler words without a match here, ";
  return {
      "",
      " \n\t ",
      "# Budget\n\nThe budget review.\n",
      "  \n  Leading space before the Budget line\r\nand after\r\n\r\nbudget again",
      "nothing here\nat all\n",
      "She was running fast.\nThe Runner runs.\n\nPlans and planning.",
      "The plant grows; planetarium shows.\nplans",
      "Un café au lait.\nCAFÉ noir, cafe\u0301 decomposed.",
      "Dying words: the dying light. DYING.\nDie hard.",
      "Yes, yesterday. \u028Fes small capital.\nyes",
      "Report 2026-04-01 and 20260401.\nyear 2026",
      long_text + "\nthen the budget appears\n" + long_text + " budget budget draft\n",
      "draft budget\nquarterly review of the quarterly budget",
      "\u00E9t\u00E9 budget \u00FCber plans \u2014 na\u00EFve caf\u00E9 \U0001F600 running",
      "x\ny\rbudget\n",
      "aVeryLongWordThatIsLongerThanFortyBytesInAllBudget budget",
      // Words of 39 and 40 bytes: the chain keeps the first only.
      "b" + std::string(38, 'x') + " budget " + "b" + std::string(39, 'x') + "\nbudgets",
      // ASCII words in every letter case, with digits and apostrophes.
      "BuDGET2026 bUdget Plans' PLANNING don't YES Yesterday's\nRUNNERS run2",
      // Words shorter than, as long as and longer than the stems they share
      // their first letter with.
      "Di dy die dies DIED dyed, ru run runs rung; pl plan plans yes ye y",
      // A word that begins with a letter and a combining mark, composed.
      "Ca\u0301fe\u0301 e\u0301te\u0301 BUDGET Plans\nRu\u0308nning",
      // Words whose stems end in bytes of the stemmer's own (a restored "e",
      // "i" for "y", "ie", "ate" for "ational") and words that share only
      // the stems' heads.
      "National nationalism NATIONS nationally; the skies, a sky, skiing.\n"
      "Ties tying tied tie-break. Hoping hoped hopeful hops.\n"
      "Generously generosity. Happily happier happiness happy.\n"
      "Relational relations related relativity. Dying dye.",
  };
}

class BodyScanTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vault_ = new testing::IndexedVault();
    // Every word the queries look for is in some note, so that each has a
    // document frequency and a score in the snippet generator.
    vault_->write("a.md", "Budget draft, quarterly review, café, dying, yes, 2026.\n", kNow);
    vault_->write("b.md", "Running plans, the plant, a runner.\n", kNow);
    vault_->write("c.md", "Another budget.\n", kNow);
    vault_->write("d.md", "A nation under the sky: ties, hope, generous and happy relations.\n",
                  kNow);
    vault_->open();
  }
  static void TearDownTestSuite() {
    delete vault_;
    vault_ = nullptr;
  }

  static testing::IndexedVault* vault_;
};

testing::IndexedVault* BodyScanTest::vault_ = nullptr;

// The snippet and the line the scanner finds in each body for the query
// `text`, against those of the generator's snippet and of locate_line.
void expect_one_pass_agrees(const Indexer& indexer, std::string_view text) {
  const skelvan::core::Searcher searcher = indexer.reader().searcher();
  const auto analyzers = indexer.index().tokenizers();
  const auto parsed = query::ParsedQuery::parse(text, {}, kNow);
  const auto terms = query::free_terms(parsed.free_text);
  const auto index_query = build_index_query(parsed, terms, indexer.schema(), analyzers);
  auto generator =
      skelvan::snippet::SnippetGenerator::create(searcher, *index_query, indexer.schema().body);
  ASSERT_TRUE(generator) << text;
  generator->set_fragment_limit(220);
  std::optional<query::Matcher> matcher = query::Matcher::create(terms, analyzers);
  BodyScanner scanner(&*generator, matcher ? &*matcher : nullptr);
  for (const std::string& body : bodies()) {
    SCOPED_TRACE(::testing::Message() << "query " << text << ", body \"" << body << "\"");
    const BodyScanner::Findings found = scanner.scan(body, /*snippet=*/true, /*line=*/true);
    const skelvan::snippet::Snippet snippet =
        generator->snippet(skelvan::tokenizer::trim_white_space(body));
    EXPECT_EQ(found.snippet.passage(), snippet.passage());
    EXPECT_TRUE(std::ranges::equal(found.snippet.match_ranges(), snippet.match_ranges()));
    std::optional<locate::Located> located;
    if (matcher && !frontmatter::is_blank(body)) located = locate::locate_line(*matcher, body);
    EXPECT_EQ(found.located, located);
  }
}

TEST_F(BodyScanTest, OnePassFindsWhatTheSeparateAnalysesFind) {
  for (std::string_view text :
       {"budget", "running plans", "plan", "café", "dying", "die", "yes", "2026",
        "\"quarterly review\"", "budget -draft", "ru", "nothing-at-all"}) {
    expect_one_pass_agrees(vault_->indexer(), text);
  }
}

// Words are stemmed only when they begin with a wanted stem's head: the
// stems that end in bytes of the stemmer's own are found all the same.
TEST_F(BodyScanTest, StemsEndingInTheStemmersOwnBytesAreFound) {
  for (std::string_view text : {"nations", "skies", "tying", "hoping", "generously", "happiness",
                                "relational", "sky tie hope"}) {
    expect_one_pass_agrees(vault_->indexer(), text);
  }
}

TEST_F(BodyScanTest, OnlyWhatIsAskedFor) {
  const Indexer& indexer = vault_->indexer();
  const skelvan::core::Searcher searcher = indexer.reader().searcher();
  const auto analyzers = indexer.index().tokenizers();
  const auto parsed = query::ParsedQuery::parse("budget", {}, kNow);
  const auto terms = query::free_terms(parsed.free_text);
  const auto index_query = build_index_query(parsed, terms, indexer.schema(), analyzers);
  auto generator =
      skelvan::snippet::SnippetGenerator::create(searcher, *index_query, indexer.schema().body);
  ASSERT_TRUE(generator);
  std::optional<query::Matcher> matcher = query::Matcher::create(terms, analyzers);
  ASSERT_TRUE(matcher);
  const std::string body = "intro\nthe budget\n";

  BodyScanner scanner(&*generator, &*matcher);
  const BodyScanner::Findings line_only = scanner.scan(body, /*snippet=*/false, /*line=*/true);
  EXPECT_TRUE(line_only.snippet.is_empty());
  EXPECT_EQ(line_only.located, (locate::Located{1, "the budget", "intro\nthe budget"}));
  const BodyScanner::Findings snippet_only = scanner.scan(body, /*snippet=*/true, /*line=*/false);
  EXPECT_EQ(snippet_only.snippet.passage(), "intro\nthe budget");
  EXPECT_EQ(snippet_only.located, std::nullopt);

  // Without a generator or a matcher there is nothing to find.
  BodyScanner bare(nullptr, nullptr);
  const BodyScanner::Findings nothing = bare.scan(body, true, true);
  EXPECT_TRUE(nothing.snippet.is_empty());
  EXPECT_EQ(nothing.located, std::nullopt);
}

}  // namespace
}  // namespace velmo::search
