/*
 * Checks the word tokenizer against a table of expected tokens and against a plain second reading
 * that decodes one character at a time. Both readings give vectors of Word, so one comparison
 * covers text, byte offsets and positions. The second reading composes text with
 * append_composed_without_marks, which the tokenizer also uses for its non-ASCII words; the
 * comparison therefore mainly tests word boundaries and the copying of ASCII words, while the
 * table pins the composed text. The last test reuses one tokenizer for a second stream.
 */
#include "search/word_tokenizer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "search/fold.h"
#include "skelvan/tokenizer/unicode.h"

namespace velmo::search {
namespace {

using std::string_view_literals::operator""sv;

struct Word {
  std::string text;
  uint64_t from;
  uint64_t to;
  uint64_t position;
  friend bool operator==(const Word&, const Word&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Word.
void PrintTo(const Word& w, std::ostream* os) {
  *os << "{\"" << w.text << "\", " << w.from << ", " << w.to << ", " << w.position << "}";
}

std::vector<Word> words(std::string_view text) {
  // Must outlive the stream, which writes through pointers to this tokenizer's token and scratch
  // buffer.
  WordTokenizer tokenizer;
  std::vector<Word> out;
  auto stream = tokenizer.token_stream(text);
  while (stream.advance()) {
    const auto& t = stream.token();
    // The text is copied because the next advance() overwrites the same token.
    out.push_back(Word{t.text, t.offset_from, t.offset_to, t.position});
  }
  EXPECT_FALSE(stream.advance());  // a finished stream stays finished
  return out;
}

TEST(WordTokenizerTest, Words) {
  const struct {
    std::string_view text;
    std::vector<Word> words;
  } cases[] = {
      {"don't", {{"don", 0, 3, 0}, {"t", 4, 5, 1}}},
      {"foo_bar", {{"foo", 0, 3, 0}, {"bar", 4, 7, 1}}},
      {"one two three", {{"one", 0, 3, 0}, {"two", 4, 7, 1}, {"three", 8, 13, 2}}},
      {"naïve", {{"naïve", 0, 6, 0}}},                  // precomposed
      {"nai\u0308ve", {{"naïve", 0, 7, 0}}},            // combining: recomposed
      {"x \u0301y", {{"x", 0, 1, 0}, {"y", 4, 5, 1}}},  // a mark after a space is skipped
      {"é b", {{"é", 0, 2, 0}, {"b", 3, 4, 1}}},        // offsets count bytes
      {"q\u0301z", {{"qz", 0, 4, 0}}},                  // a mark without partner is dropped
      {"  2024-05 v1.2 ",
       {{"2024", 2, 6, 0}, {"05", 7, 9, 1}, {"v1", 10, 12, 2}, {"2", 13, 14, 3}}},
      {"日本語 текст", {{"日本語", 0, 9, 0}, {"текст", 10, 20, 1}}},
      {"", {}},
      {"--- !!", {}},
      {"a\xFF"
       "b",
       {{"a", 0, 1, 0}, {"b", 2, 3, 1}}},  // a stray byte separates
  };
  for (const auto& c : cases) {
    EXPECT_EQ(words(c.text), c.words) << c.text;
  }
}

// The words of `text` character by character, as plainly as the rules
// read: the tokenizer's block-at-a-time scan must give exactly these.
std::vector<Word> reference_words(std::string_view text) {
  using skelvan::tokenizer::decode_utf8;
  using skelvan::tokenizer::is_alphanumeric;
  std::vector<Word> out;
  std::string scratch;
  size_t at = 0;
  while (at < text.size()) {
    char32_t c;
    size_t width = decode_utf8(text, at, c);
    // Marks are not tested for here, so a character that is only a mark starts no word and is
    // skipped like a separator.
    if (!is_alphanumeric(c)) {
      at += width;
      continue;
    }
    const size_t from = at;
    // The step adds the width of the character just accepted, while a break leaves `at` on the
    // separator. For "a b" the word is [0, 1), and the outer loop then decodes the space again and
    // skips it.
    for (at += width; at < text.size(); at += width) {
      width = decode_utf8(text, at, c);
      if (!is_alphanumeric(c) && !is_combining_mark(c)) break;
    }
    // The position is the number of words already stored, so the first word gets 0.
    Word word{"", from, at, out.size()};
    append_composed_without_marks(text.substr(from, at - from), word.text, scratch);
    out.push_back(std::move(word));
  }
  return out;
}

// Tricky texts, each shifted across the 16-byte blocks the scan reads and cut
// at every length, so that every word meets every block edge and the end.
TEST(WordTokenizerTest, MatchesTheCharacterByCharacterReading) {
  const std::string_view cases[] = {
      "The quick brown fox jumps over 13 lazy dogs.",
      "caf\u00e9 cafe\u0301 na\u00efve NAI\u0308VE \u00c5ngstr\u00f6m \u00c6r\u00f8",
      "don't don\u2019t \u201cquoted\u201d \u2014 em\u2014dash \u2026",
      "Stra\u00dfe \u0153uvre \ufb01ne \u00e6on \u0130stanbul \u03a3\u039f\u03a6\u0399\u0391",
      "\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u3002\u4e2d\u6587\uff0c\u6d4b\u8bd5",
      "emoji \U0001F600 in\U0001F44D\U0001F3FDtext \u2764\ufe0f end",
      "q\u0301z a\u0308\u0301b \u0301\u0301 x\u20dd y\u0345",
      "v1.2.3 2024-05-01 0x1F 3\u00bd \u2460\u2461 \uff21\uff22\uff23",
      "abcdefghijklmnopqrstuvwxyzabcdefghijklm abcdefghijklmnopqrstuvwxyzabcdefghijklmn",
      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 long",
      "stray\xFF\xC3 bytes\x80\xE2\x82 and\xF0\x9F\x98 cut",
      "nul\0inside\0\0words"sv,
      "#tag [[Link|alias]] **bold** `code_x` ==mark== - [ ] task",
  };
  // Fillers without a separator grow the first word instead of only moving it: 17 times the 13
  // letters puts 221 letters before the text, well past several of the scanner's 64-byte chunks.
  const std::string_view fillers[] = {
      "", " ", "ab ", "\u00e9", "abcdefghijklm", "---------------- "};
  for (const std::string_view text : cases) {
    for (const std::string_view filler : fillers) {
      for (size_t shift = 0; shift <= 17; ++shift) {
        std::string shifted;
        for (size_t i = 0; i < shift; ++i) shifted.append(filler);
        shifted.append(text);
        // Cuts also fall inside multi-byte characters, which tests truncated sequences. The bytes
        // after the cut are still in the buffer, so a scan that ran past the view's end would show
        // up as a wrong word.
        for (size_t length = 0; length <= shifted.size(); ++length) {
          const std::string_view cut = std::string_view(shifted).substr(0, length);
          ASSERT_EQ(words(cut), reference_words(cut)) << shifted << " cut at " << length;
        }
      }
    }
  }
}

// Generated notes of random pieces: words, runs of letters around the
// long-word limit, marks, other scripts, punctuation and broken bytes.
TEST(WordTokenizerTest, MatchesTheCharacterByCharacterReadingOnGeneratedText) {
  // clang-format off
  const std::string_view pieces[] = {
      "the", "Note", "running", "ABC", "x", "42", "2024", " ", "  ", "\n", "\t", ".", ",", "'",
      "-", "_", "#", "/", "\u2019", "\u201c", "\u2014", "\u00a0", "\u3000", "\u00e9", "e\u0301",
      "\u0301", "\u00df", "\u0153", "\ufb01", "\u00c6", "\u0130", "\u03a3", "\u0436",
      "\u65e5\u672c", "\u3002", "\U0001F600", "\ufe0f", "\u00bd", "\u0660", "\xFF", "\xC3",
      "\xE2\x82", "\0"sv, "abcdefghijklmnopqrstuvwxyzabcdefghijklm",
      "abcdefghijklmnopqrstuvwxyzabcdefghijklmn"};
  // clang-format on
  std::mt19937 random(11);
  // The distribution includes both bounds, hence the - 1.
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<size_t> count(0, 120);
  for (int note = 0; note < 3000; ++note) {
    std::string text;
    for (size_t n = count(random); n > 0; --n) text.append(pieces[pick(random)]);
    ASSERT_EQ(words(text), reference_words(text)) << text;
  }
}

TEST(WordTokenizerTest, EveryStreamStartsAfresh) {
  WordTokenizer tokenizer;
  {
    auto first = tokenizer.token_stream("alpha beta");
    while (first.advance()) {
    }
  }
  // The first stream left the shared token at "beta", position 1. Without the reset in
  // token_stream(), "gamma" would get position 2.
  auto second = tokenizer.token_stream("gamma");
  ASSERT_TRUE(second.advance());
  EXPECT_EQ(second.token().text, "gamma");
  EXPECT_EQ(second.token().position, 0u);
  EXPECT_EQ(second.token().offset_from, 0u);
}

}  // namespace
}  // namespace velmo::search
