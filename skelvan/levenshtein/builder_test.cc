// The automata against a brute-force edit distance over code points, on
// random texts mixing characters of one to four UTF-8 bytes, and the cases
// people meet: a swapped pair, prefixes, an accented letter, broken bytes.
#include "skelvan/levenshtein/builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "skelvan/levenshtein/test_util.h"

namespace skelvan::levenshtein {
namespace {

using testing::distance_rows;
using testing::split_chars;

struct Config {
  uint8_t distance;
  bool transposition;
  bool prefix;
};

std::vector<Config> all_configs() {
  std::vector<Config> configs;
  for (uint8_t distance = 0; distance <= kMaxDistance; ++distance) {
    for (const bool transposition : {false, true}) {
      for (const bool prefix : {false, true}) configs.push_back({distance, transposition, prefix});
    }
  }
  return configs;
}

Dfa build(const Config& c, const std::string& text) {
  const LevenshteinAutomatonBuilder& builder = shared_builder(c.distance, c.transposition);
  return c.prefix ? builder.build_prefix_dfa(text) : builder.build_dfa(text);
}

// Checks `input` against the oracle: the verdict of the whole input, and
// at every character boundary, that the walk is in the sink exactly when no
// continuation can be accepted any more.
void expect_agrees_with_oracle(const Config& c, const Dfa& dfa, const std::string& text,
                               const std::string& input) {
  SCOPED_TRACE(::testing::Message()
               << "text \"" << text << "\" input \"" << input << "\" distance " << int{c.distance}
               << " transposition " << c.transposition << " prefix " << c.prefix);
  const auto word = split_chars(text);
  const auto chars = split_chars(input);
  const auto rows = distance_rows(chars, word, c.transposition);
  uint32_t state = dfa.initial_state();
  std::optional<int> first_match;  // the distance of the shortest prefix within reach
  for (size_t i = 0; i <= chars.size(); ++i) {
    if (i > 0) {
      for (const char byte : chars[i - 1])
        state = dfa.transition(state, static_cast<uint8_t>(byte));
    }
    const int whole = rows[i][word.size()];
    if (!first_match && whole <= c.distance) first_match = whole;
    const int best = *std::min_element(rows[i].begin(), rows[i].end());
    const bool alive = best <= c.distance || (c.prefix && first_match);
    ASSERT_EQ(state != kSinkState, alive) << "after " << i << " characters";
  }
  if (c.prefix) {
    EXPECT_EQ(dfa.distance(state).is_exact(), first_match.has_value());
    if (first_match) {
      EXPECT_EQ(dfa.distance(state).value, *first_match);
    }
  } else {
    const int whole = rows[chars.size()][word.size()];
    EXPECT_EQ(dfa.distance(state), whole <= c.distance
                                       ? Distance::exact(static_cast<uint8_t>(whole))
                                       : Distance::at_least(c.distance + 1));
  }
}

TEST(LevenshteinTest, AcceptanceEqualsEditDistanceOnRandomUnicode) {
  // Characters of 1, 2, 3 and 4 bytes; the inputs also use characters the
  // texts never hold, some sharing a lead byte with one that they do.
  const std::vector<std::string> text_chars = {
      "a", "b", "c", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  std::vector<std::string> input_chars = text_chars;
  for (const char* extra : {"z", "\xc3\xa8", "\xe2\x82\xa4", "\xf0\x9f\x98\x81", "\xc3\x9f"}) {
    input_chars.push_back(extra);
  }
  std::mt19937 rng(45);
  auto random_text = [&](const std::vector<std::string>& alphabet, size_t max_length) {
    std::string out;
    for (size_t n = rng() % (max_length + 1); n > 0; --n) out += alphabet[rng() % alphabet.size()];
    return out;
  };
  for (int t = 0; t < 150; ++t) {
    const std::string text = random_text(text_chars, 7);
    const auto word = split_chars(text);
    for (const Config& c : all_configs()) {
      const Dfa dfa = build(c, text);
      for (int i = 0; i < 25; ++i) {
        // Half the inputs are the text edited a little, so that matches are
        // common; the others are random.
        std::string input;
        if (i % 2 == 0) {
          input = random_text(input_chars, 9);
        } else {
          auto chars = word;
          for (int edits = static_cast<int>(rng() % 4); edits > 0; --edits) {
            const size_t at = chars.empty() ? 0 : rng() % chars.size();
            switch (rng() % 4) {
              case 0:
                chars.insert(chars.begin() + static_cast<long>(at),
                             input_chars[rng() % input_chars.size()]);
                break;
              case 1:
                if (!chars.empty()) chars.erase(chars.begin() + static_cast<long>(at));
                break;
              case 2:
                if (!chars.empty()) chars[at] = input_chars[rng() % input_chars.size()];
                break;
              default:
                if (at + 1 < chars.size()) std::swap(chars[at], chars[at + 1]);
            }
          }
          for (const std::string& ch : chars) input += ch;
        }
        expect_agrees_with_oracle(c, dfa, text, input);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(LevenshteinTest, WordsPeopleMistype) {
  struct Case {
    std::string text;
    Config config;
    std::string term;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"form", {1, true, false}, "from", true},    // one exchange
      {"form", {1, false, false}, "from", false},  // two substitutions
      {"form", {2, false, false}, "from", true},
      {"note", {0, false, true}, "note", true},
      {"note", {0, false, true}, "notes", true},
      {"note", {0, false, true}, "notebook", true},
      {"note", {0, false, true}, "not", false},
      {"note", {0, false, false}, "note", true},
      {"note", {0, false, false}, "notes", false},
      {"note", {0, false, false}, "notebook", false},
      {"nte", {1, false, true}, "notebook", true},  // its prefix "note" is one insertion away
      {"nte", {1, false, false}, "notebook", false},
      {"caf\xc3\xa9", {1, false, false}, "cafe", true},  // é is one character of two bytes
      {"cafe", {1, false, false}, "caf\xc3\xa9", true},
      {"caf\xc3\xa9", {0, false, false}, "cafe", false},
      {"", {1, false, false}, "\xf0\x9f\x98\x80", true},
      {"", {0, false, true}, "anything", true},
      {"ab", {2, true, false}, "ba", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.term);
    EXPECT_EQ(build(c.config, c.text).eval(c.term).is_exact(), c.matches);
  }
}

TEST(LevenshteinTest, BytesThatAreNoTextLeadToTheSink) {
  const Dfa dfa = shared_builder(2, true).build_dfa("caf\xc3\xa9");
  for (const std::string& input : {std::string("\x80"), std::string("ca\xc3z"), std::string("\xff"),
                                   std::string("c\xc0\xafz")}) {
    uint32_t state = dfa.initial_state();
    for (const char byte : input) state = dfa.transition(state, static_cast<uint8_t>(byte));
    EXPECT_EQ(state, kSinkState) << input;
  }
  // A text cut inside a character is not accepted, though its walk goes on.
  EXPECT_FALSE(dfa.eval("caf\xc3").is_exact());
  EXPECT_TRUE(dfa.eval("caf\xc3\xa8").is_exact());
}

TEST(LevenshteinTest, LongTextsBuildInStatesLinearInTheirLength) {
  std::string text;
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + rng() % 26);
  for (const bool transposition : {false, true}) {
    const LevenshteinAutomatonBuilder& builder = shared_builder(2, transposition);
    const Dfa dfa = builder.build_dfa(text);
    EXPECT_LT(dfa.num_states(), 3000u * 40) << builder.num_patterns();
    EXPECT_EQ(dfa.eval(text.substr(1)), Distance::exact(1));
  }
}

TEST(LevenshteinDeathTest, TextThatIsNotUtf8Stops) {
  EXPECT_DEATH(shared_builder(1, false).build_dfa("a\xff"), "not UTF-8");
}

}  // namespace
}  // namespace skelvan::levenshtein
