#include "corpus/dictionary_words.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <fstream>
#include <random>

namespace velmo::corpus {

const std::vector<std::string>& dictionary_words() {
  static const std::vector<std::string> kWords = [] {
    std::vector<std::string> base;
    std::ifstream in("/usr/share/dict/words");
    for (std::string line; std::getline(in, line);) {
      std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) {
        return static_cast<char>(c < 0x80 ? std::tolower(c) : c);
      });
      base.push_back(line);
    }
    std::mt19937 rng(1);
    while (base.size() < 110'000) {
      std::string w;
      const int len = 3 + static_cast<int>(rng() % 9);
      for (int i = 0; i < len; ++i) w.push_back(static_cast<char>('a' + rng() % 26));
      base.push_back(w);
    }
    static const char* kEndings[] = {"",   "s",    "ed",   "ing", "er",
                                     "ly", "ness", "able", "ful", "less"};
    std::vector<std::string> all;
    all.reserve(base.size() * 10);
    for (const std::string& w : base) {
      for (const char* e : kEndings) all.push_back(w + e);
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    all.resize(std::min<std::size_t>(all.size(), 1'000'000));
    return all;
  }();
  return kWords;
}

}  // namespace velmo::corpus
