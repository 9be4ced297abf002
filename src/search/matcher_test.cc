#include "search/matcher.h"

#include <gtest/gtest.h>

#include "search/schema.h"

namespace velmo::search::query {
namespace {

skelvan::tokenizer::TokenizerManager vault_analyzers() {
  skelvan::tokenizer::TokenizerManager analyzers;
  SearchSchema::register_analyzers(analyzers);
  return analyzers;
}

std::optional<Matcher> matcher_for(std::string_view free_text,
                                   const skelvan::tokenizer::TokenizerManager& analyzers) {
  return Matcher::create(free_terms(free_text), analyzers);
}

TEST(MatcherTest, WordsPrefixesAndStems) {
  const auto analyzers = vault_analyzers();
  const struct {
    std::string_view query;
    std::string_view line;
    bool matches;
  } cases[] = {
      // The last word is also a prefix; the others must be whole words.
      {"beta alpha", "Alphabetical order", true},
      {"alpha beta", "Alphabetical order", false},
      {"alpha beta", "the Alpha release", true},
      {"alpha beta", "Betamax tapes", true},
      // Case and accents do not count.
      {"cafe", "CAFÉ au lait", true},
      {"café", "a cafe", true},
      // Stems: "running" and "runs" share "run".
      {"running late", "she runs daily", true},
      {"running late", "the runner", false},
      // A phrase gives its words; as the last term of several words it has
      // no prefix.
      {"\"road map\"", "a map of roads", true},
      {"\"road map\"", "a mapmaker", false},
      // A one-character last word is no prefix.
      {"x", "xylophone", false},
      {"x", "x marks", true},
      // Negated words are not looked for.
      {"plan -draft", "a draft", false},
      {"plan -draft", "plans", true},
      {"anything", "", false},
  };
  for (const auto& c : cases) {
    auto matcher = matcher_for(c.query, analyzers);
    ASSERT_TRUE(matcher) << c.query;
    EXPECT_EQ(matcher->matches(c.line), c.matches) << c.query << " / " << c.line;
  }
}

TEST(MatcherTest, NoMatcherWithoutWordsToLookFor) {
  const auto analyzers = vault_analyzers();
  EXPECT_FALSE(matcher_for("-draft -\"old plan\"", analyzers));
  EXPECT_FALSE(matcher_for("", analyzers));
  // Words of 40 bytes or more are left out of the raw analysis, as the
  // index leaves them out.
  EXPECT_FALSE(matcher_for(std::string(40, 'a'), analyzers));
}

TEST(MatcherTest, WithoutTheStemmingAnalyzerWordsAloneCount) {
  const skelvan::tokenizer::TokenizerManager empty;
  auto matcher = matcher_for("running late", empty);
  ASSERT_TRUE(matcher);
  EXPECT_FALSE(matcher->matches("she runs daily"));
  EXPECT_TRUE(matcher->matches("Running"));
  EXPECT_TRUE(matcher->matches("lateral"));
}

TEST(MatcherTest, PrefixCountsCharactersNotBytes) {
  const auto analyzers = vault_analyzers();
  // "ü" folds to one character "u": no prefix; "üb" is two.
  auto one = matcher_for("ü", analyzers);
  ASSERT_TRUE(one);
  EXPECT_FALSE(one->matches("uber"));
  auto two = matcher_for("üb", analyzers);
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->matches("Überall"));
}

}  // namespace
}  // namespace velmo::search::query
