#include "search/snippet.h"

#include <gtest/gtest.h>

namespace velmo::search::snippet {
namespace {

TEST(ByteRangesToUtf16Test, CountsUtf16Units) {
  const struct {
    std::string_view text;
    std::vector<Range> bytes;
    std::vector<Range> units;
  } cases[] = {
      {"plain match", {{6, 11}}, {{6, 11}}},
      // An emoji before the match (4 bytes, 2 units) shifts it by two.
      {"\U0001F600 match", {{5, 10}}, {{3, 8}}},
      // "é" is 2 bytes and 1 unit; "日本" 6 bytes and 2 units.
      {"café 日本 x", {{0, 5}, {6, 12}, {13, 14}}, {{0, 4}, {5, 7}, {8, 9}}},
      // A range over an emoji counts its two units.
      {"a\U0001F600b", {{1, 5}}, {{1, 3}}},
      // Out of text order: each start is counted afresh.
      {"é a b", {{5, 6}, {3, 4}}, {{4, 5}, {2, 3}}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(byte_ranges_to_utf16(c.text, c.bytes), c.units) << c.text;
  }
}

TEST(ByteRangesToUtf16Test, BadRangesFallBackToBytes) {
  const std::string_view text = "é and more";  // "é" is bytes 0 and 1
  const struct {
    Range bytes;
    Range units;
  } cases[] = {
      // A start inside a character stays as it is, the length in bytes.
      {{1, 3}, {1, 3}},
      // An end inside a character: the length in bytes.
      {{0, 1}, {0, 1}},
      // Beyond the text.
      {{50, 60}, {50, 60}},
      {{3, 60}, {2, 59}},
      // An end before the start: no length.
      {{6, 3}, {5, 5}},
  };
  for (const auto& c : cases) {
    const Range one[] = {c.bytes};
    EXPECT_EQ(byte_ranges_to_utf16(text, one), std::vector<Range>{c.units})
        << c.bytes.first << ".." << c.bytes.second;
  }
}

}  // namespace
}  // namespace velmo::search::snippet
