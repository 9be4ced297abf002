#include "search/filename_phrase.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <optional>

namespace velmo::search {
namespace {

// Every text of two or more characters that lower-casing and then ASCII
// folding make of a single character, as the file-name analyzer does. Its
// test checks the list against every code point.
constexpr std::array<std::string_view, 119> kMultiCharFoldings = {
    // clang-format off
    "!!", "!?", "((", "(1)", "(10)", "(11)", "(12)", "(13)", "(14)", "(15)", "(16)", "(17)",
    "(18)", "(19)", "(2)", "(20)", "(3)", "(4)", "(5)", "(6)", "(7)", "(8)", "(9)", "(a)", "(b)",
    "(c)", "(d)", "(e)", "(f)", "(g)", "(h)", "(i)", "(j)", "(k)", "(l)", "(m)", "(n)", "(o)",
    "(p)", "(q)", "(r)", "(s)", "(t)", "(u)", "(v)", "(w)", "(x)", "(y)", "(z)", "))", "1.", "10",
    "10.", "11", "11.", "12", "12.", "13", "13.", "14", "14.", "15", "15.", "16", "16.", "17",
    "17.", "18", "18.", "19", "19.", "2.", "20", "20.", "3.", "4.", "5.", "6.", "7.", "8.", "9.",
    "?!", "??", "AE", "OE", "OU", "aa", "ae", "ao", "au", "av", "ay", "db", "dz", "ff", "ffi",
    "ffl", "fi", "fl", "hv", "ij", "i\xCC\x87", "lj", "ll", "ls", "lz", "nj", "oe", "oo", "ou",
    "qp", "ss", "st", "tc", "th", "ts", "tz", "ue", "vy",
    // clang-format on
};

constexpr bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

constexpr size_t pair_index(uint8_t before, uint8_t after) { return size_t{before} << 8 | after; }

// The byte pairs that meet at a character boundary inside one of the
// foldings above, one bit per (byte before, byte after). A boundary of a
// folded text between such bytes may lie inside one character's folding;
// keying on bytes rather than the foldings themselves flags a few more
// boundaries than needed, never fewer.
constexpr std::array<uint64_t, 1024> kSplittablePairs = [] {
  std::array<uint64_t, 1024> bits{};
  for (const std::string_view folding : kMultiCharFoldings) {
    for (size_t at = 1; at < folding.size(); ++at) {
      const auto after = static_cast<uint8_t>(folding[at]);
      if (is_continuation(after)) continue;
      const size_t pair = pair_index(static_cast<uint8_t>(folding[at - 1]), after);
      bits[pair / 64] |= uint64_t{1} << (pair % 64);
    }
  }
  return bits;
}();

// Whether some character boundary strictly inside `text` is certain: then
// `text` is the folding of two characters or more in every name.
bool has_certain_inner_boundary(std::string_view text) {
  for (size_t at = 1; at < text.size(); ++at) {
    if (!is_continuation(static_cast<uint8_t>(text[at])) && is_certain_boundary(text, at)) {
      return true;
    }
  }
  return false;
}

// Whether `inner` occurs in `outer` between two certain boundaries of it.
bool inside_at_certain_ends(std::string_view inner, std::string_view outer) {
  for (size_t at = outer.find(inner); at != std::string_view::npos;
       at = outer.find(inner, at + 1)) {
    if (is_certain_boundary(outer, at) && is_certain_boundary(outer, at + inner.size())) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_certain_boundary(std::string_view folded, size_t at) {
  if (at == 0 || at >= folded.size()) return true;
  const size_t pair =
      pair_index(static_cast<uint8_t>(folded[at - 1]), static_cast<uint8_t>(folded[at]));
  return (kSplittablePairs[pair / 64] >> (pair % 64) & 1) == 0;
}

std::vector<bool> implied_filename_ngrams(std::span<const skelvan::query::PhraseTerm> terms) {
  std::vector<bool> implied(terms.size(), false);
  // Valid UTF-8 throughout: then a match of one term inside another starts
  // and ends on character boundaries of both. A name's n-gram that is not
  // valid UTF-8 folds into one that is not either (the filters copy such
  // bytes as they are), so it never stands for a term of the phrase.
  std::vector<std::string_view> texts;
  texts.reserve(terms.size());
  for (const skelvan::query::PhraseTerm& term : terms) {
    const std::optional<std::string_view> text = term.second.as_str();
    if (!text) return implied;
    texts.push_back(*text);
  }
  // Longest first: the n-grams most likely to hold a given one.
  std::vector<size_t> by_length(terms.size());
  std::iota(by_length.begin(), by_length.end(), size_t{0});
  std::ranges::stable_sort(by_length,
                           [&](size_t a, size_t b) { return texts[a].size() > texts[b].size(); });

  for (size_t i = 0; i < terms.size(); ++i) {
    const uint64_t offset = terms[i].first;
    const std::string_view text = texts[i];
    if (!has_certain_inner_boundary(text)) continue;
    for (const size_t j : by_length) {
      if (texts[j].size() <= text.size()) break;
      if (terms[j].first == offset && inside_at_certain_ends(text, texts[j])) {
        implied[i] = true;
        break;
      }
    }
  }
  return implied;
}

}  // namespace velmo::search
