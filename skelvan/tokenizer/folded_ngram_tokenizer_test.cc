/*
 * Holds FoldedNgramTokenizer to the output of the three-layer chain it stands for. One helper
 * builds that chain as the reference, another the tokenizer under test, and both run over the same
 * length settings and sample texts. advance() is compared with the chain and next_block() with
 * advance(), so blocks are tied to the chain only through the first comparison. The remaining test
 * cases cover ended streams, reuse, copies and refused lengths.
 */
#include "skelvan/tokenizer/folded_ngram_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skelvan/tokenizer/text_analyzer.h"
#include "skelvan/tokenizer/token_test_util.h"

namespace skelvan::tokenizer {
namespace {

using testing_util::collect;
using testing_util::texts;
using testing_util::tokenize;
using testing_util::tokenize_in_blocks;
using testing_util::without_offsets;

// The chain the tokenizer stands for, built from its layers.
TextAnalyzer layered(size_t min_gram, size_t max_gram, bool prefix_only) {
  auto ngrams = NgramTokenizer::create(min_gram, max_gram, prefix_only);
  EXPECT_TRUE(ngrams.has_value());
  return TextAnalyzer::builder(std::move(*ngrams))
      .filter(LowerCaser())
      .filter(AsciiFoldingFilter())
      .build();
}

// Needs 0 < min_gram <= max_gram: EXPECT_TRUE records a failure without returning, and the result
// is dereferenced right after.
FoldedNgramTokenizer folded(size_t min_gram, size_t max_gram, bool prefix_only) {
  auto tokenizer = FoldedNgramTokenizer::create(min_gram, max_gram, prefix_only);
  EXPECT_TRUE(tokenizer.has_value());
  return std::move(*tokenizer);
}

// Names in ASCII and beyond, from none to far more n-grams than a token
// block holds.
std::vector<std::string> sample_texts() {
  // Texts with only bytes below 0x80 take the lowered-copy path, the rest the layered chain. The
  // explicit length 8 keeps the bytes after the zero.
  return {
      "",
      "a",
      "ab",
      "abc",
      "Road Map 2024",
      "README",
      "x-Y_z.md",
      std::string("nul\0byte", 8),
      "an ASCII name well over sixteen bytes, Mixed Case",
      "A Name Long Enough For Its N-grams To Fill More Than One Block Of Them",
      "Caf\u00e9 \u00c9T\u00c9",                                  // Latin-1
      "Stra\u00dfe",                                               // folds to two letters
      "\u0391\u03b8\u03ae\u03bd\u03b1",                            // Greek, no folding
      "\u65e5\u672c\u8a9e\u306e\u30ce\u30fc\u30c8",                // Japanese
      "e\u0301t\u00e9 Road",                                       // a combining mark
      "emoji \U0001F600 end",
      "bad \xff\xfe bytes",                                        // not UTF-8
      "cut \xe2\x82",                                              // a character cut short
  };
}

struct Config {
  size_t min_gram, max_gram;
  bool prefix_only;
};
// 1..1 moves the start at every step, 3..5 gives nothing for texts under three characters, and
// 2..40 reaches n-grams longer than kPadding, which advance() copies with assign().
constexpr Config kConfigs[] = {Config{2, 6, false}, Config{1, 1, false}, Config{1, 3, true},
                               Config{3, 5, false}, Config{2, 40, false}};

TEST(FoldedNgramTokenizerTest, GivesTheLayeredChainsTokens) {
  const std::vector<std::string> texts = sample_texts();
  for (const Config config : kConfigs) {
    TextAnalyzer expected_chain = layered(config.min_gram, config.max_gram, config.prefix_only);
    FoldedNgramTokenizer tokenizer = folded(config.min_gram, config.max_gram, config.prefix_only);
    for (const std::string& text : texts) {
      SCOPED_TRACE(testing::Message() << config.min_gram << ".." << config.max_gram
                                      << (config.prefix_only ? " prefixes " : " ") << text);
      BoxTokenStream expected_stream = expected_chain.token_stream(text);
      EXPECT_EQ(tokenize(tokenizer, text), collect(expected_stream));
    }
  }
}

// Blocks hold the stream's tokens (texts, positions and lengths; blocks
// keep no offsets), the short ones in inline form.
TEST(FoldedNgramTokenizerTest, BlocksHoldTheStreamsTokens) {
  for (const Config config : kConfigs) {
    FoldedNgramTokenizer tokenizer = folded(config.min_gram, config.max_gram, config.prefix_only);
    for (const std::string& text : sample_texts()) {
      SCOPED_TRACE(testing::Message() << config.min_gram << ".." << config.max_gram
                                      << (config.prefix_only ? " prefixes " : " ") << text);
      // advance() and next_block() may not be mixed on one stream, so each reading starts its own.
      const std::vector<Token> expected = without_offsets(tokenize(tokenizer, text));
      EXPECT_EQ(tokenize_in_blocks(tokenizer, text), expected);
    }
  }
}

TEST(FoldedNgramTokenizerTest, StaysEndedAndServesOneStreamAfterAnother) {
  FoldedNgramTokenizer tokenizer = folded(2, 3, false);
  FoldedNgramTokenStream stream = tokenizer.token_stream("AbC");
  EXPECT_EQ(texts(collect(stream)), (std::vector<std::string>{"ab", "abc", "bc"}));
  // The failed step left start_ at 1 and length_ at 2, so each further call tries start 2 again,
  // finds 2 + 2 > 3 and returns false.
  EXPECT_FALSE(stream.advance());
  EXPECT_FALSE(stream.advance());

  // A stream beyond ASCII, then an ASCII one again, each from a fresh token.
  EXPECT_EQ(texts(tokenize(tokenizer, "\u00c9t\u00e9")),
            (std::vector<std::string>{"et", "ete", "te"}));
  // Two bytes hold one n-gram: length 3, then start 1, would run past the end.
  const std::vector<Token> again = tokenize(tokenizer, "Oz");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], testing_util::tok("oz", 0, 2, 0));

  // Copies are independent.
  FoldedNgramTokenizer copy = tokenizer;
  // An ASCII stream points into its tokenizer, so the copy needs its own token and buffer; if
  // shared, "Xy" would overwrite the "ab" still held by first.
  FoldedNgramTokenStream first = tokenizer.token_stream("Abcd");
  ASSERT_TRUE(first.advance());
  EXPECT_EQ(texts(tokenize(copy, "Xy")), std::vector<std::string>{"xy"});
  EXPECT_EQ(first.token().text, "ab");
}

// create() builds the inner NgramTokenizer first and passes its error on, so the messages match: 0
// fails the first check, 4 over 3 the second.
TEST(FoldedNgramTokenizerTest, RefusesBadLengthsAsTheNgramTokenizerDoes) {
  EXPECT_EQ(FoldedNgramTokenizer::create(0, 3, false).error().to_string(),
            NgramTokenizer::create(0, 3, false).error().to_string());
  EXPECT_EQ(FoldedNgramTokenizer::create(4, 3, true).error().to_string(),
            NgramTokenizer::create(4, 3, true).error().to_string());
}

}  // namespace
}  // namespace skelvan::tokenizer
