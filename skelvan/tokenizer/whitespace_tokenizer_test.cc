/*
 * Compares the tokens of two tokenizers, text, byte offsets and position together, with
 * hand-counted ones: one cuts at ASCII blanks, the other returns the whole text.
 */
#include "skelvan/tokenizer/whitespace_tokenizer.h"

#include <gtest/gtest.h>

#include "skelvan/tokenizer/raw_tokenizer.h"
#include "skelvan/tokenizer/token_test_util.h"

namespace skelvan::tokenizer {
namespace {

using testing_util::tok;
using testing_util::tokenize;

TEST(WhitespaceTokenizerTest, CutsAtAsciiBlanksOnly) {
  struct Case {
    std::string text;
    std::vector<Token> tokens;
  };
  // Offsets count bytes: U+00A0 takes two, so the first token of that case ends at 4 and, past two
  // blanks, c! spans 6 to 8.
  const Case cases[] = {
      {"", {}},
      {" \t\n\f\r ", {}},
      {"a\tb\nc\fd\re f",
       {tok("a", 0, 1, 0), tok("b", 2, 3, 1), tok("c", 4, 5, 2), tok("d", 6, 7, 3),
        tok("e", 8, 9, 4), tok("f", 10, 11, 5)}},
      // U+000B and U+00A0 belong to tokens.
      {"a\vb", {tok("a\vb", 0, 3, 0)}},
      {"a\u00a0b  c!", {tok("a\u00a0b", 0, 4, 0), tok("c!", 6, 8, 1)}},
      {"  l'été,2024  ", {tok("l'été,2024", 2, 14, 0)}},
  };
  WhitespaceTokenizer tokenizer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokenize(tokenizer, c.text), c.tokens);
  }
}

TEST(RawTokenizerTest, WholeTextIsExactlyOneToken) {
  RawTokenizer tokenizer;
  for (std::string_view text : {"", "one", " Two words\n", "été"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(tokenize(tokenizer, text), std::vector<Token>{tok(text, 0, text.size(), 0)});
  }
  // Past its only token the stream must keep answering false, not just once.
  auto stream = tokenizer.token_stream("x");
  EXPECT_TRUE(stream.advance());
  EXPECT_FALSE(stream.advance());
  EXPECT_FALSE(stream.advance());
}

}  // namespace
}  // namespace skelvan::tokenizer
