/*
 * Checks the folding of non-ASCII characters to ASCII at two levels. The first two tests call the
 * per-character lookup directly, once over the whole code point range and once on chosen
 * characters. The other two run the filter behind a tokenizer and compare whole tokens, so they
 * also pin offsets and positions, which keep referring to the original bytes after the text
 * changes length.
 */
#include "skelvan/tokenizer/ascii_folding_filter.h"

#include <gtest/gtest.h>

#include <set>

#include "skelvan/tokenizer/lower_caser.h"
#include "skelvan/tokenizer/raw_tokenizer.h"
#include "skelvan/tokenizer/simple_tokenizer.h"
#include "skelvan/tokenizer/token_test_util.h"

namespace skelvan::tokenizer {
namespace {

using testing_util::tok;
using testing_util::tokenize;

TEST(AsciiFoldingTest, TableSize) {
  size_t folded = 0;
  // Views compare by content, so characters that share a replacement count once here: 1242 folded
  // characters yield 229 distinct strings.
  std::set<std::string_view> replacements;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (auto replacement = fold_non_ascii_char(c)) {
      ++folded;
      replacements.insert(*replacement);
      ASSERT_GE(replacement->size(), 1u);
      ASSERT_LE(replacement->size(), 4u);
      // Where char is signed, a byte of 0x80 or more would be negative and pass the comparison
      // without the cast.
      for (char ch : *replacement) ASSERT_LT(static_cast<unsigned char>(ch), 0x80);
    }
  }
  EXPECT_EQ(folded, 1242u);
  EXPECT_EQ(replacements.size(), 229u);
}

TEST(AsciiFoldingTest, Characters) {
  struct Case {
    char32_t c;
    std::optional<std::string_view> replacement;
  };
  // Many cases sit at the ends of a range or beside a character that has no replacement: 0x2014
  // folds to "-" but 0x2015 to nothing, 0xFB06 to "st" but 0xFB05 to nothing.
  const Case cases[] = {
      {U'A', std::nullopt},    {0x7F, std::nullopt},   {0xFF21, "A"},
      {0xFF5E, "~"},           {0xFF01, "!"},          {0xFF40, std::nullopt},
      {0xFF5C, std::nullopt},  {0x24B6, "A"},          {0x24E9, "z"},
      {0x2474, "(1)"},         {0x2487, "(20)"},       {0x2488, "1."},
      {0x249B, "20."},         {0x249C, "(a)"},        {0x24B5, "(z)"},
      {0x2460, "1"},           {0x2473, "20"},         {0x24EB, "11"},
      {0x24F4, "20"},          {0x24F5, "1"},          {0x24FE, "10"},
      {0x2776, "1"},           {0x2789, "10"},         {0x2793, "10"},
      {0x24EA, "0"},           {0x24FF, "0"},          {0x2070, "0"},
      {0x00B9, "1"},           {0x00B2, "2"},          {0x00B3, "3"},
      {0x2074, "4"},           {0x2079, "9"},          {0x2080, "0"},
      {0x2089, "9"},           {0x207A, "+"},          {0x207E, ")"},
      {0x208B, "-"},           {0x208C, "="},          {0x00C0, "A"},
      {0x00C5, "A"},           {0x00C6, "AE"},         {0x00DF, "ss"},
      {0x1E9E, "SS"},          {0xFB01, "fi"},         {0xFB03, "ffi"},
      {0xFB06, "st"},          {0x0132, "IJ"},         {0x01C5, "Dz"},
      {0xA732, "AA"},          {0x1EFA, "LL"},         {0x00AB, "\""},
      {0x201E, "\""},          {0x2018, "'"},          {0x2014, "-"},
      {0x2E28, "(("},          {0x2047, "??"},         {0x2053, "~"},
      {0x00FE, "th"},          {0x0153, "oe"},         {0x00F8, "o"},
      {0x00BD, std::nullopt},  {0x0436, std::nullopt}, {0x00D7, std::nullopt},
      {0x1F600, std::nullopt}, {0x2015, std::nullopt}, {0xFB05, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    EXPECT_EQ(fold_non_ascii_char(c.c), c.replacement);
  }
}

TEST(AsciiFoldingTest, FoldsTokensAfterLowerCasing) {
  struct Case {
    std::string text;
    std::string folded;
  };
  // The last literal is split because an "e" right after \xff would be read as another hex digit.
  // That case also shows an invalid byte passing through while the character after it still folds.
  const Case cases[] = {
      {"\u00c6r\u00f8", "aero"},
      {"Stra\u00dfe", "strasse"},
      {"\ufb01ne", "fine"},
      {"\u2460", "1"},
      // Characters without a replacement stay as they are.
      {"\u00bd\u043a\u0438\u0442", "\u00bd\u043a\u0438\u0442"},
      {"plain", "plain"},
      {"na\u00efve \u201cq\u201d", "naive \"q\""},
      {"\xff\u00e9",
       "\xff"
       "e"},
  };
  // The outermost filter runs last, so folding sees text already in lower case.
  auto tokenizer = AsciiFoldingFilter().wrap(LowerCaser().wrap(RawTokenizer()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The end offset is the input's byte length, not the folded one: the first case is 5 bytes
    // long but folds to the 4 of "aero".
    EXPECT_EQ(tokenize(tokenizer, c.text), std::vector<Token>{tok(c.folded, 0, c.text.size(), 0)});
  }
}

TEST(AsciiFoldingTest, AsciiTokensAreLeftUntouchedAndScratchCarriesNothingOver) {
  auto tokenizer = AsciiFoldingFilter().wrap(SimpleTokenizer());
  const std::string text = "\u00c0bc Xyz \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 k";
  // Offsets count UTF-8 bytes: six two-byte letters starting at 9 end at 21, though they fold to
  // six bytes.
  const std::vector<Token> expected = {tok("Abc", 0, 4, 0), tok("Xyz", 5, 8, 1),
                                       tok("eeeeee", 9, 21, 2), tok("k", 22, 23, 3)};
  EXPECT_EQ(tokenize(tokenizer, text), expected);
  // Reusing the tokenizer on a shorter text and then on the first one again would expose leftover
  // text or a position that failed to restart at 0.
  EXPECT_EQ(tokenize(tokenizer, "\u00ff"), std::vector<Token>{tok("y", 0, 2, 0)});
  EXPECT_EQ(tokenize(tokenizer, text), expected);
}

}  // namespace
}  // namespace skelvan::tokenizer
