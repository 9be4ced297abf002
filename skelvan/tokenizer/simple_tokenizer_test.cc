#include "skelvan/tokenizer/simple_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skelvan/tokenizer/token_test_util.h"

namespace skelvan::tokenizer {
namespace {

using testing_util::tok;
using testing_util::tokenize;
using testing_util::tokenize_in_blocks;
using testing_util::without_offsets;

TEST(SimpleTokenizerTest, CutsRunsOfLettersAndDigits) {
  struct Case {
    std::string text;
    std::vector<Token> tokens;
  };
  const Case cases[] = {
      {"l'été 2024!", {tok("l", 0, 1, 0), tok("été", 2, 7, 1), tok("2024", 8, 12, 2)}},
      {"", {}},
      {"!!!", {}},
      {"a", {tok("a", 0, 1, 0)}},
      // U+00B2 (superscript two) is a number; U+00B7 (middle dot) is not.
      {"x\u00b2 a\u00b7b", {tok("x\u00b2", 0, 3, 0), tok("a", 4, 5, 1), tok("b", 7, 8, 2)}},
      // An en dash separates.
      {"ab\u2013cd", {tok("ab", 0, 2, 0), tok("cd", 5, 7, 1)}},
      {"  Hello,\tWorld  ", {tok("Hello", 2, 7, 0), tok("World", 9, 14, 1)}},
      // Letters of other scripts, Roman numeral (Nl), CJK.
      {"Ωμέγα \u2167 日本語",
       {tok("Ωμέγα", 0, 10, 0), tok("\u2167", 11, 14, 1), tok("日本語", 15, 24, 2)}},
      // Emoji are not word characters.
      {"caf\u00e9 \U0001F600x", {tok("caf\u00e9", 0, 5, 0), tok("x", 10, 11, 1)}},
      {"snake_case x-y",
       {tok("snake", 0, 5, 0), tok("case", 6, 10, 1), tok("x", 11, 12, 2), tok("y", 13, 14, 3)}},
      // Bytes that are not UTF-8 separate, and never carry a scan past the text.
      {"ab\xff"
       "cd\xc3",
       {tok("ab", 0, 2, 0), tok("cd", 3, 5, 1)}},
      {"\xe2\x82", {}},
  };
  SimpleTokenizer tokenizer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokenize(tokenizer, c.text), c.tokens);
    // Read in blocks: the same tokens (a block keeps no offsets).
    EXPECT_EQ(tokenize_in_blocks(tokenizer, c.text), without_offsets(c.tokens));
  }
}

TEST(SimpleTokenizerTest, BlocksHoldLongTextsAndMoreTokensThanABlock) {
  std::string text = "anIdentifierLongerThanFifteenBytes";
  for (int i = 0; i < 100; ++i) text += " w" + std::to_string(i);
  SimpleTokenizer tokenizer;
  const std::vector<Token> tokens = tokenize(tokenizer, text);
  ASSERT_GT(tokens.size(), TokenBlock::kCapacity);
  EXPECT_EQ(tokenize_in_blocks(tokenizer, text), without_offsets(tokens));
}

TEST(SimpleTokenizerTest, FinishedStreamStaysFinished) {
  SimpleTokenizer tokenizer;
  auto stream = tokenizer.token_stream("one");
  EXPECT_TRUE(stream.advance());
  EXPECT_FALSE(stream.advance());
  EXPECT_FALSE(stream.advance());
}

TEST(SimpleTokenizerTest, NewStreamStartsAtPositionZero) {
  SimpleTokenizer tokenizer;
  EXPECT_EQ(tokenize(tokenizer, "a b c").size(), 3u);
  EXPECT_EQ(tokenize(tokenizer, "z"), std::vector<Token>{tok("z", 0, 1, 0)});
}

}  // namespace
}  // namespace skelvan::tokenizer
