#include "search/word_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::search {
namespace {

struct Word {
  std::string text;
  uint64_t from;
  uint64_t to;
  uint64_t position;
  friend bool operator==(const Word&, const Word&) = default;
};

void PrintTo(const Word& w, std::ostream* os) {
  *os << "{\"" << w.text << "\", " << w.from << ", " << w.to << ", " << w.position << "}";
}

std::vector<Word> words(std::string_view text) {
  WordTokenizer tokenizer;
  std::vector<Word> out;
  auto stream = tokenizer.token_stream(text);
  while (stream.advance()) {
    const auto& t = stream.token();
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

TEST(WordTokenizerTest, EveryStreamStartsAfresh) {
  WordTokenizer tokenizer;
  {
    auto first = tokenizer.token_stream("alpha beta");
    while (first.advance()) {
    }
  }
  auto second = tokenizer.token_stream("gamma");
  ASSERT_TRUE(second.advance());
  EXPECT_EQ(second.token().text, "gamma");
  EXPECT_EQ(second.token().position, 0u);
  EXPECT_EQ(second.token().offset_from, 0u);
}

}  // namespace
}  // namespace velmo::search
