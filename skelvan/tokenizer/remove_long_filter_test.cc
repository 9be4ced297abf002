/*
 * Checks that the filter measures tokens in bytes, leaves gaps in the positions where it drops
 * them, and works over two different tokenizers.
 */
#include "skelvan/tokenizer/remove_long_filter.h"

#include <gtest/gtest.h>

#include "skelvan/tokenizer/simple_tokenizer.h"
#include "skelvan/tokenizer/token_test_util.h"
#include "skelvan/tokenizer/whitespace_tokenizer.h"

namespace skelvan::tokenizer {
namespace {

using testing_util::tok;
using testing_util::tokenize;

TEST(RemoveLongFilterTest, DropsTokensAtTheByteLimitAndKeepsTheirPositions) {
  std::string e20;
  for (int i = 0; i < 20; ++i) e20 += "\u00e9";  // 20 characters, 40 bytes
  const std::string b39(39, 'b');
  const std::string c40(40, 'c');
  auto tokenizer = RemoveLongFilter::limit(40).wrap(SimpleTokenizer());

  const std::string text = b39 + " " + c40 + " x " + e20 + " y";
  // The 40 bytes of c40 lie at 40 to 80 and those of e20 at 83 to 123. Both reach the limit and
  // are dropped with positions 1 and 3, so "x" has 2 and "y" has 4.
  EXPECT_EQ(tokenize(tokenizer, text),
            (std::vector<Token>{tok(b39, 0, 39, 0), tok("x", 81, 82, 2), tok("y", 124, 125, 4)}));
  EXPECT_TRUE(tokenize(tokenizer, c40).empty());
}

TEST(RemoveLongFilterTest, WrapsAnyTokenizerAndEndsWithIt) {
  auto tokenizer = RemoveLongFilter::limit(3).wrap(WhitespaceTokenizer());
  EXPECT_EQ(tokenize(tokenizer, "ab abc a!"),
            (std::vector<Token>{tok("ab", 0, 2, 0), tok("a!", 7, 9, 2)}));
  // The only token is too long, so the first advance() already runs to the end.
  auto stream = tokenizer.token_stream("abcd");
  EXPECT_FALSE(stream.advance());
  EXPECT_FALSE(stream.advance());
}

}  // namespace
}  // namespace skelvan::tokenizer
