#include "skelvan/tokenizer/stemmer.h"

#include <libstemmer.h>

#include <array>
#include <climits>

#include <fmt/format.h>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::tokenizer {
namespace {

// The algorithm names of the Snowball library, in StemmerLanguage order.
constexpr std::array<const char*, 18> kAlgorithms = {
    "arabic",  "danish",    "dutch",      "english",  "finnish", "french",
    "german",  "greek",     "hungarian",  "italian",  "norwegian", "portuguese",
    "romanian", "russian",  "spanish",    "swedish",  "tamil",   "turkish"};

}  // namespace

void SnowballStemmer::Deleter::operator()(sb_stemmer* stemmer) const {
  sb_stemmer_delete(stemmer);
}

SnowballStemmer::SnowballStemmer(StemmerLanguage language)
    : language_(language),
      stemmer_(sb_stemmer_new(kAlgorithms[static_cast<size_t>(language)], "UTF_8")) {
  // The library fails only for an unknown algorithm or when out of memory.
  SKELVAN_CHECK(stemmer_ != nullptr,
                fmt::format("no Snowball stemmer for \"{}\"",
                            kAlgorithms[static_cast<size_t>(language)]));
}

SnowballStemmer& SnowballStemmer::operator=(const SnowballStemmer& other) {
  if (this != &other) *this = SnowballStemmer(other.language_);
  return *this;
}

SnowballStemmer::~SnowballStemmer() = default;

void SnowballStemmer::stem_in_place(std::string& word) {
  if (word.size() > static_cast<size_t>(INT_MAX)) return;  // beyond the library's reach
  const sb_symbol* stem = sb_stemmer_stem(
      stemmer_.get(), reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
  SKELVAN_CHECK(stem != nullptr, "out of memory while stemming");
  // The stem lives in the stemmer's own buffer, never in `word`.
  word.assign(reinterpret_cast<const char*>(stem),
              static_cast<size_t>(sb_stemmer_length(stemmer_.get())));
}

}  // namespace skelvan::tokenizer
