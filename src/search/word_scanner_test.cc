#include "search/word_scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "search/fold.h"
#include "skelvan/tokenizer/unicode.h"

namespace velmo::search {
namespace {

struct Span {
  size_t from;
  size_t to;
  bool ascii;
  friend bool operator==(const Span&, const Span&) = default;
};

void PrintTo(const Span& s, std::ostream* os) {
  *os << "{" << s.from << ", " << s.to << (s.ascii ? ", ascii}" : "}");
}

std::vector<Span> scanned(std::string_view text) {
  WordScanner scanner(text);
  std::vector<Span> out;
  WordScanner::Word word;
  while (scanner.next(word)) out.push_back({word.from, word.to, word.ascii});
  EXPECT_FALSE(scanner.next(word));  // a finished scan stays finished
  return out;
}

// The words of `text` as a block reader takes them: each run of marked
// words at most `limit` at a time, then one word from next(), and so on.
std::vector<Span> scanned_in_runs(std::string_view text, size_t limit) {
  WordScanner scanner(text);
  std::vector<Span> out;
  WordScanner::Word word;
  for (;;) {
    size_t handed = 0;
    const size_t taken = scanner.take_marked(limit, [&](size_t from, size_t to) {
      out.push_back({from, to, true});
      ++handed;
    });
    EXPECT_EQ(taken, handed) << text;
    EXPECT_LE(taken, limit) << text;
    if (!scanner.next(word)) break;
    out.push_back({word.from, word.to, word.ascii});
  }
  EXPECT_EQ(scanner.take_marked(limit, [](size_t, size_t) { ADD_FAILURE(); }), 0u);
  return out;
}

// The words of `text` character by character, as plainly as the rules read.
std::vector<Span> reference(std::string_view text) {
  using skelvan::tokenizer::decode_utf8;
  using skelvan::tokenizer::is_alphanumeric;
  std::vector<Span> out;
  size_t at = 0;
  while (at < text.size()) {
    char32_t c;
    size_t width = decode_utf8(text, at, c);
    if (!is_alphanumeric(c)) {
      at += width;
      continue;
    }
    Span word{at, 0, c < 0x80};
    for (at += width; at < text.size(); at += width) {
      width = decode_utf8(text, at, c);
      if (!is_alphanumeric(c) && !is_combining_mark(c)) break;
      if (c >= 0x80) word.ascii = false;
    }
    word.to = at;
    out.push_back(word);
  }
  return out;
}

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// Words placed on the edges of the 64-byte chunks the scan classifies at
// once: ending just before, on and after an edge, running over one or more
// chunks, and a text that ends exactly at an edge.
TEST(WordScannerTest, WordsAtChunkEdges) {
  const std::string cases[] = {
      repeat("a", 64),
      repeat("a", 63) + " ",
      repeat("a", 63) + " b",
      repeat(" ", 63) + "ab cd",
      repeat("ab ", 21) + "c",   // a word on the last byte of a chunk, then the end
      repeat("ab ", 21) + "cd",  // a word across the edge, then the end
      repeat("ab ", 21) + "c" + repeat("d", 128) + " e",
      repeat("word ", 12) + "abcd" + "\u00e9t\u00e9 x",  // ASCII chunk, word runs into \u00e9
      repeat("x ", 31) + "e\u0301 next",                 // a mark just past the edge
      repeat("x ", 32) + "\u2014" + repeat("y ", 40),
      repeat("\u00e9", 40) + repeat("ab ", 30),  // from a chunk beyond ASCII into plain ones
      repeat("ab\xFF", 30) + "z",
      repeat("1a-", 43),  // 129 bytes: ends one byte into the third chunk
  };
  for (const std::string& text : cases) {
    for (size_t length = 0; length <= text.size(); ++length) {
      const std::string_view cut = std::string_view(text).substr(0, length);
      const std::vector<Span> words = reference(cut);
      ASSERT_EQ(scanned(cut), words) << text << " cut at " << length;
      for (const size_t limit : {0, 1, 2, 64}) {
        ASSERT_EQ(scanned_in_runs(cut, limit), words) << text << " cut at " << length;
      }
    }
  }
}

// Mostly-ASCII generated notes, the kind whose chunks take the marked path,
// with now and then a character beyond ASCII to leave it and come back.
TEST(WordScannerTest, MatchesTheCharacterByCharacterReadingOnMostlyAsciiText) {
  const std::string_view pieces[] = {
      "the ",
      "Note ",
      "running",
      " ",
      "\n",
      ". ",
      ", ",
      "'",
      "-",
      "42 ",
      "a",
      "x1y2",
      "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmn ",
      "\u00e9",
      "\u0301",
      "\u2019",
      "\xFF"};
  std::mt19937 random(7);
  std::discrete_distribution<size_t> pick({12, 12, 6, 12, 3, 5, 5, 2, 3, 4, 6, 3, 1, 1, 1, 1, 1});
  std::uniform_int_distribution<size_t> count(0, 200);
  for (int note = 0; note < 2000; ++note) {
    std::string text;
    for (size_t n = count(random); n > 0; --n) text.append(pieces[pick(random)]);
    const std::vector<Span> words = reference(text);
    ASSERT_EQ(scanned(text), words) << text;
    ASSERT_EQ(scanned_in_runs(text, 1 + note % 7), words) << text;
    ASSERT_EQ(scanned_in_runs(text, 64), words) << text;
  }
}

}  // namespace
}  // namespace velmo::search
