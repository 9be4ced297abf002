#include "skelvan/tokenizer/lower_caser.h"

#include <gtest/gtest.h>

#include "skelvan/tokenizer/ascii.h"
#include "skelvan/tokenizer/raw_tokenizer.h"
#include "skelvan/tokenizer/simple_tokenizer.h"
#include "skelvan/tokenizer/token_test_util.h"

namespace skelvan::tokenizer {
namespace {

using testing_util::texts;
using testing_util::tok;
using testing_util::tokenize;

TEST(LowerCaserTest, LowerCasesEachCharacterAlone) {
  struct Case {
    std::string text;
    std::string lowered;
  };
  const Case cases[] = {
      {"HeLLo WORLD 42", "hello world 42"},
      {"already lower", "already lower"},
      {"\u00c9COLE Caf\u00c9", "\u00e9cole caf\u00e9"},
      // Final sigma has no context rule: U+03A3 always gives U+03C3.
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c3"},
      {"\u03a3", "\u03c3"},
      // One character may give two: U+0130 keeps its dot as a mark.
      {"\u0130stanbul", "i\u0307stanbul"},
      {"\u1e9e \u0410\u0411\u0412 \uff21", "\u00df \u0430\u0431\u0432 \uff41"},
      {"\u00df\u00e9\U0001F600", "\u00df\u00e9\U0001F600"},
      // Bytes that are not UTF-8 are carried over as they are.
      {"A\xff"
       "B",
       "a\xff"
       "b"},
  };
  auto tokenizer = LowerCaser().wrap(RawTokenizer());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokenize(tokenizer, c.text), std::vector<Token>{tok(c.lowered, 0, c.text.size(), 0)});
  }
}

TEST(LowerCaserTest, OffsetsStayThoseOfTheInputAndScratchCarriesNothingOver) {
  auto tokenizer = LowerCaser().wrap(SimpleTokenizer());
  // Alternating ASCII and non-ASCII tokens pass the scratch string back and
  // forth with token texts of different lengths.
  const std::string text = "\u0130I \u00c9T\u00c9 ABC \u03a3\u03a3\u03a3\u03a3\u03a3 Q";
  const std::vector<Token> expected = {
      tok("i\u0307i", 0, 3, 0), tok("\u00e9t\u00e9", 4, 9, 1), tok("abc", 10, 13, 2),
      tok("\u03c3\u03c3\u03c3\u03c3\u03c3", 14, 24, 3), tok("q", 25, 26, 4)};
  EXPECT_EQ(tokenize(tokenizer, text), expected);
  EXPECT_EQ(tokenize(tokenizer, "\u00c9T\u00c9"),
            std::vector<Token>{tok("\u00e9t\u00e9", 0, 5, 0)});
  EXPECT_EQ(tokenize(tokenizer, text), expected);
}

TEST(LowerCaserTest, ScratchStartsWithRoomForFiftyBytes) {
  std::string scratch = "old";
  to_lowercase_unicode("\u00c9", scratch);
  EXPECT_EQ(scratch, "\u00e9");
  EXPECT_GE(scratch.capacity(), 50u);
}

TEST(AsciiTest, WordAtATimeMatchesByteAtATime) {
  // Every ASCII byte at every place of a word and of the tail.
  for (int b = 0; b < 0x80; ++b) {
    for (size_t at = 0; at < 19; ++at) {
      std::string text(19, 'Q');
      text[at] = static_cast<char>(b);
      ASSERT_TRUE(is_ascii(text));
      std::string expected = text;
      for (char& ch : expected) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
      }
      ascii_lowercase_in_place(text);
      ASSERT_EQ(text, expected) << b << " at " << at;
    }
  }
  for (size_t at = 0; at < 19; ++at) {
    std::string text(19, 'a');
    text[at] = '\x80';
    EXPECT_FALSE(is_ascii(text)) << at;
  }
  EXPECT_TRUE(is_ascii(""));
}

// Short texts take overlapping loads and stores in place of a loop: every
// length up to three steps, every byte at every place, upper and lower case
// neighbours, and a byte beyond ASCII at every place.
TEST(AsciiTest, EveryLengthMatchesByteAtATime) {
  for (size_t length = 0; length <= 25; ++length) {
    for (int b = 0; b < 0x80; ++b) {
      for (size_t at = 0; at < length; ++at) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text.push_back("aZbYz"[i % 5]);
        text[at] = static_cast<char>(b);
        ASSERT_TRUE(is_ascii(text));
        std::string expected = text;
        for (char& ch : expected) {
          if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
        }
        ascii_lowercase_in_place(text);
        ASSERT_EQ(text, expected) << b << " at " << at << " of " << length;
      }
    }
    for (size_t at = 0; at < length; ++at) {
      for (const char high : {'\x80', '\xC3', '\xFF'}) {
        std::string text(length, 'a');
        text[at] = high;
        ASSERT_FALSE(is_ascii(text)) << at << " of " << length;
      }
    }
  }
}

// The string forms read a short string's whole buffer as two words: bytes
// left past its end by a longer text before (capitals, bytes beyond ASCII)
// must change neither the answer nor the text, and the terminator must stay.
// Both a string in its own small buffer and one on the heap are shortened.
TEST(AsciiTest, StringFormsIgnoreBytesPastTheEnd) {
  const std::string stale_texts[] = {std::string(40, 'Q'), std::string(40, '\xC3')};
  for (const std::string& stale : stale_texts) {
    for (const size_t capacity : {size_t{15}, size_t{64}}) {
      for (size_t length = 0; length <= 20; ++length) {
        for (const bool ascii : {true, false}) {
          std::string text = stale.substr(0, capacity);
          text.assign("AbCdEfGhIjKlMnOpQrStUv", length);
          if (!ascii && length > 0) text[length / 2] = '\xE9';
          const std::string before = text;
          ASSERT_EQ(string_is_ascii(text), is_ascii(before)) << length;
          std::string expected = before;
          if (is_ascii(before)) ascii_lowercase_in_place(expected);
          ASSERT_EQ(ascii_lowercase_if_ascii(text), is_ascii(before)) << length;
          ASSERT_EQ(text, expected) << length << " from capacity " << capacity;
          ASSERT_EQ(text.c_str()[text.size()], '\0') << length;
        }
      }
    }
  }
}

}  // namespace
}  // namespace skelvan::tokenizer
