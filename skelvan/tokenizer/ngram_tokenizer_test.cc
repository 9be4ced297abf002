/*
 * Checks the byte frontiers of UTF-8 characters and the n-grams cut between them: their text, byte
 * offsets and order, with all starts or prefixes only, and the errors for bad lengths. Expected
 * tokens are written out by hand, except in one test that rebuilds them with two plain loops over
 * the frontiers. That test therefore relies on CodepointFrontiers, which has a test of its own
 * first.
 */
#include "skelvan/tokenizer/ngram_tokenizer.h"

#include <gtest/gtest.h>

#include "skelvan/tokenizer/token_test_util.h"

namespace skelvan::tokenizer {
namespace {

using testing_util::texts;
using testing_util::tok;
using testing_util::tokenize;

// Callers must pass lengths that create() accepts, as a failed EXPECT_TRUE does not stop the
// dereference after it.
NgramTokenizer ngrams(size_t min_gram, size_t max_gram, bool prefix_only) {
  auto tokenizer = NgramTokenizer::create(min_gram, max_gram, prefix_only);
  EXPECT_TRUE(tokenizer.has_value());
  return *tokenizer;
}

TEST(CodepointFrontiersTest, YieldsEveryCharacterBoundary) {
  struct Case {
    std::string text;
    std::vector<size_t> frontiers;
  };
  // The characters of the third text are 2, 1, 1, 3 and 4 bytes wide, which gives 0, 2, 3, 4, 7,
  // 11. Even the empty text has the frontier 0.
  const Case cases[] = {
      {"", {0}},
      {"abc", {0, 1, 2, 3}},
      {"\u00c7a \u20ac\U0001F600", {0, 2, 3, 4, 7, 11}},
      // A truncated character ends at the end of the text.
      {"a\xe2\x82", {0, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CodepointFrontiers frontiers(c.text);
    std::vector<size_t> got;
    while (auto next = frontiers.next()) got.push_back(*next);
    EXPECT_EQ(got, c.frontiers);
  }
}

TEST(NgramTokenizerTest, AllNgramsInOrderOfStartThenLength) {
  NgramTokenizer tokenizer = ngrams(2, 6, false);
  EXPECT_EQ(tokenize(tokenizer, "abc"),
            (std::vector<Token>{tok("ab", 0, 2, 0), tok("abc", 0, 3, 0), tok("bc", 1, 3, 0)}));
  EXPECT_TRUE(tokenize(tokenizer, "a").empty());
  EXPECT_TRUE(tokenize(tokenizer, "").empty());

  const std::vector<Token> seven = tokenize(tokenizer, "abcdefg");
  // Starts 0 to 5 give 5, 5, 4, 3, 2 and 1 n-grams, as the end of the text cuts off the longer
  // ones: 20 in all. The iterator range below needs at least six, hence ASSERT.
  ASSERT_EQ(seven.size(), 20u);
  EXPECT_EQ(texts({seven.begin(), seven.begin() + 6}),
            (std::vector<std::string>{"ab", "abc", "abcd", "abcde", "abcdef", "bc"}));
  EXPECT_EQ(seven.back(), tok("fg", 5, 7, 0));

  // Offsets are bytes; lengths are characters.
  EXPECT_EQ(tokenize(tokenizer, "\u00c7a va").front(), tok("\u00c7a", 0, 3, 0));
}

TEST(NgramTokenizerTest, EveryNgramOnceAgainstBruteForce) {
  const std::string text = "h\u00e9llo w\u00f6rld";
  std::vector<size_t> bounds;
  CodepointFrontiers frontiers(text);
  while (auto b = frontiers.next()) bounds.push_back(*b);
  for (size_t min_gram = 1; min_gram <= 4; ++min_gram) {
    // The text has 11 characters, so lengths up to 13 also cover a max_gram that no start can
    // reach.
    for (size_t max_gram = min_gram; max_gram <= 13; ++max_gram) {
      std::vector<Token> expected;
      for (size_t start = 0; start + 1 < bounds.size(); ++start) {
        // The last bound is the end of the text, so start + len may equal its index but not pass
        // it. Start 0 with len 2 spans bytes 0 to 3, "h" and the two bytes of "é".
        for (size_t len = min_gram; len <= max_gram && start + len < bounds.size(); ++len) {
          expected.push_back(tok(text.substr(bounds[start], bounds[start + len] - bounds[start]),
                                 bounds[start], bounds[start + len], 0));
        }
      }
      NgramTokenizer tokenizer = ngrams(min_gram, max_gram, false);
      EXPECT_EQ(tokenize(tokenizer, text), expected) << min_gram << ".." << max_gram;
    }
  }
}

TEST(NgramTokenizerTest, PrefixesOnly) {
  NgramTokenizer tokenizer = ngrams(2, 6, true);
  EXPECT_EQ(tokenize(tokenizer, "abc"),
            (std::vector<Token>{tok("ab", 0, 2, 0), tok("abc", 0, 3, 0)}));
  EXPECT_EQ(texts(tokenize(tokenizer, "abcdefghij")),
            (std::vector<std::string>{"ab", "abc", "abcd", "abcde", "abcdef"}));
  EXPECT_TRUE(tokenize(tokenizer, "a").empty());

  NgramTokenizer one = ngrams(1, 1, true);
  EXPECT_EQ(tokenize(one, "\u00e9t\u00e9"), std::vector<Token>{tok("\u00e9", 0, 2, 0)});

  // Runs the stream dry, then asks once more: the end must be reported again.
  auto stream = tokenizer.token_stream("abcd");
  while (stream.advance()) {
  }
  EXPECT_FALSE(stream.advance());
}

TEST(NgramTokenizerTest, RefusesBadLengths) {
  auto zero = NgramTokenizer::create(0, 3, false);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().to_string(),
            "An invalid argument was passed: 'min_gram must be greater than 0'");
  auto inverted = NgramTokenizer::create(4, 3, false);
  ASSERT_FALSE(inverted.has_value());
  EXPECT_EQ(inverted.error().text(), "min_gram must not be greater than max_gram");
  EXPECT_TRUE(NgramTokenizer::create(3, 3, false).has_value());
}

}  // namespace
}  // namespace skelvan::tokenizer
