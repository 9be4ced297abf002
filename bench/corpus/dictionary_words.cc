/*
 * Crosses lower-cased list words and random filler words with ten endings, then sorts, removes
 * repeats and caps the result, all inside the initializer of a function-local static that later
 * calls return by reference.
 */
#include "corpus/dictionary_words.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "corpus/rng.h"
#include "corpus/word_list.h"

namespace velmo::corpus {
namespace {

constexpr size_t kBaseWords = 110'000;
constexpr size_t kMaxKeys = 1'000'000;
constexpr uint64_t kSeed = 1;

std::string ascii_lower(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

const std::vector<std::string>& dictionary_words() {
  static const std::vector<std::string> kWords = [] {
    auto list = WordList::load(std::string(kDefaultWordList), kSeed);
    if (!list) {
      std::fprintf(stderr, "[bench] cannot read the word list: %s\n",
                   list.error().message().c_str());
      std::abort();
    }
    std::vector<std::string> base;
    base.reserve(kBaseWords);
    for (size_t r = 0; r < list->size(); ++r) base.push_back(ascii_lower(list->at(r)));
    Rng rng = Rng::for_stream(kSeed, 0x6b657973);  // "keys"
    // Pads a short list only: one that already holds 110,000 words or more is kept whole and draws
    // nothing from rng.
    while (base.size() < kBaseWords) {
      std::string w(rng.between(3, 11), 'a');
      for (char& c : w) c = static_cast<char>('a' + rng.below(26));
      base.push_back(std::move(w));
    }
    static constexpr std::string_view kEndings[] = {"",   "s",    "ed",   "ing", "er",
                                                    "ly", "ness", "able", "ful", "less"};
    std::vector<std::string> all;
    all.reserve(base.size() * std::size(kEndings));
    // The empty ending keeps the bare word. 110,000 bases give 1,100,000 candidates, so 100,000
    // repeats can go before the set drops under kMaxKeys.
    for (const std::string& w : base) {
      for (std::string_view e : kEndings) all.push_back(w + std::string(e));
    }
    std::sort(all.begin(), all.end());
    // unique removes adjacent repeats only, so the sort must come first.
    all.erase(std::unique(all.begin(), all.end()), all.end());
    all.resize(std::min(all.size(), kMaxKeys));
    return all;
  }();
  return kWords;
}

}  // namespace velmo::corpus
