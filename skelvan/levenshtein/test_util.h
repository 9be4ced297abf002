// A brute-force edit distance over code points for the tests of the
// automata and of the queries built on them.
#ifndef SKELVAN_LEVENSHTEIN_TEST_UTIL_H_
#define SKELVAN_LEVENSHTEIN_TEST_UTIL_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace skelvan::levenshtein::testing {

// The characters of UTF-8 `text`, each as its bytes.
inline std::vector<std::string> split_chars(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

// The rows of the optimal-string-alignment distance between every prefix of
// `input` (row i) and every prefix of `word` (column j): insertions,
// deletions, substitutions and, with `transposition`, exchanges of two
// adjacent characters, each costing one.
inline std::vector<std::vector<int>> distance_rows(const std::vector<std::string>& input,
                                                   const std::vector<std::string>& word,
                                                   bool transposition) {
  std::vector<std::vector<int>> d(input.size() + 1, std::vector<int>(word.size() + 1));
  for (size_t j = 0; j <= word.size(); ++j) d[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= input.size(); ++i) {
    d[i][0] = static_cast<int>(i);
    for (size_t j = 1; j <= word.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j - 1] + (input[i - 1] == word[j - 1] ? 0 : 1), d[i - 1][j] + 1,
                          d[i][j - 1] + 1});
      if (transposition && i >= 2 && j >= 2 && input[i - 1] == word[j - 2] &&
          input[i - 2] == word[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d;
}

// Whether `input` lies within `distance` of `word` or, with `prefix`, has a
// prefix (of whole characters) that does.
inline bool within_distance(const std::string& input, const std::string& word, int distance,
                            bool transposition, bool prefix) {
  const auto w = split_chars(word);
  const auto rows = distance_rows(split_chars(input), w, transposition);
  if (!prefix) return rows.back()[w.size()] <= distance;
  return std::any_of(rows.begin(), rows.end(),
                     [&](const std::vector<int>& row) { return row[w.size()] <= distance; });
}

}  // namespace skelvan::levenshtein::testing

#endif  // SKELVAN_LEVENSHTEIN_TEST_UTIL_H_
