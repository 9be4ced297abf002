/*
 * Checks the word cap on terms built by small helpers: a table of term lists run with a cap of 4,
 * then one long unspaced term under the default cap, and the warning's text. The table compares
 * both the terms kept and the cut flag, since a list that fills the cap exactly must not count as
 * cut.
 */
#include "search/word_cap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::search::query {
namespace {

// "w0 w1 ... w{n-1}"
std::string numbered_words(size_t from, size_t to) {
  std::string text;
  // The range is half open: 0 to 4 gives "w0 w1 w2 w3", one phrase.
  for (size_t i = from; i < to; ++i) {
    if (!text.empty()) text += ' ';
    text += "w" + std::to_string(i);
  }
  return text;
}

// One term for each word, so the cap falls between terms, not inside one.
std::vector<FreeTerm> words(size_t from, size_t to, bool negated = false) {
  std::vector<FreeTerm> terms;
  for (size_t i = from; i < to; ++i) terms.push_back({"w" + std::to_string(i), negated});
  return terms;
}

std::vector<FreeTerm> joined(std::vector<FreeTerm> a, const std::vector<FreeTerm>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(WordCapTest, KeepsTheFirstWordsAndCutsAPhraseThatCrossesTheCap) {
  const struct {
    const char* name;
    std::vector<FreeTerm> terms;
    std::vector<FreeTerm> kept;
    bool cut;
  } cases[] = {
      {"nothing", {}, {}, false},
      {"exactly the cap", words(0, 4), words(0, 4), false},
      {"one word more", words(0, 5), words(0, 4), true},
      {"negated words count", joined(words(0, 2), words(2, 6, true)),
       joined(words(0, 2), words(2, 4, true)), true},
      {"a phrase keeps its first words",
       {{numbered_words(0, 9), false}},
       {{numbered_words(0, 4), false}},
       true},
      {"a phrase after words keeps what is left", joined(words(0, 3), {{"x,  y z", true}}),
       joined(words(0, 3), {{"x", true}}), true},
      {"a phrase that fits whole", joined(words(0, 1), {{"x y z", false}}),
       joined(words(0, 1), {{"x y z", false}}), false},
      // A term the analyzer finds no word in still makes a clause.
      {"a term without a word counts one", joined({{"\xE2\x80\x94", false}}, words(0, 4)),
       joined({{"\xE2\x80\x94", false}}, words(0, 3)), true},
  };
  for (const auto& c : cases) {
    // With three words before it, "x,  y z" has 1 of 4 left: the cut falls at the end of "x",
    // before the comma.
    const CappedTerms capped = cap_words(c.terms, 4);
    EXPECT_EQ(capped.terms, c.kept) << c.name;
    EXPECT_EQ(capped.cut, c.cut) << c.name;
  }
}

// A pasted page without spaces (as Chinese is written) is one term: it is
// cut after its first words as well, on a character boundary.
TEST(WordCapTest, AnUnspacedRunIsCutToItsFirstWords) {
  std::string run;
  for (int i = 0; i < 500; ++i) run += "\xE6\x96\x87\xE5\xAD\x97\xE3\x80\x82";  // "文字。"
  const CappedTerms capped = cap_words({{run, false}});
  ASSERT_EQ(capped.terms.size(), 1u);
  EXPECT_TRUE(capped.cut);
  // Each round of the run is 9 bytes, the last 3 a full stop. With both ideographs as one word,
  // the 32nd ends at byte 31 * 9 + 6 = 285, within 288.
  EXPECT_LE(capped.terms[0].text.size(), kMaxSearchWords * 9);
  EXPECT_TRUE(run.starts_with(capped.terms[0].text));
  // The kept text ends with its last counted word, so a second pass finds no word over the cap and
  // returns it unchanged.
  EXPECT_EQ(cap_words(capped.terms).terms, capped.terms) << "what was kept fits";
}

TEST(WordCapTest, TheWarningNamesTheCap) {
  EXPECT_EQ(word_cap_warning(32), "Only the first 32 words were searched.");
}

}  // namespace
}  // namespace velmo::search::query
