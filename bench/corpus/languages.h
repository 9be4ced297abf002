// The languages a few notes of a generated vault are written in besides
// English: accented Latin (French, German), Greek, Cyrillic (Russian) and
// unspaced scripts (Chinese, Japanese). Each has a fixed vocabulary compiled
// in, most frequent words first, so these notes are the same on any machine.
#ifndef VELMO_BENCH_CORPUS_LANGUAGES_H_
#define VELMO_BENCH_CORPUS_LANGUAGES_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "corpus/rng.h"
#include "corpus/weighted_sampler.h"

namespace velmo::corpus {

enum class LanguageId : uint8_t {
  kEnglish,  // the word list's language; not described here
  kFrench,
  kGerman,
  kGreek,
  kRussian,
  kChinese,
  kJapanese,
};

inline constexpr LanguageId kOtherLanguages[] = {
    LanguageId::kFrench,  LanguageId::kGerman,  LanguageId::kGreek,
    LanguageId::kRussian, LanguageId::kChinese, LanguageId::kJapanese,
};

class Language {
 public:
  // The language `id`. REQUIRES: id is not kEnglish.
  static const Language& get(LanguageId id);

  // Whether words are separated by spaces (not in Chinese and Japanese).
  bool spaced() const { return spaced_; }
  std::string_view full_stop() const { return full_stop_; }
  std::string_view comma() const { return comma_; }

  // Every word, most frequent first.
  std::span<const std::string_view> words() const { return words_; }

  // A word of running text, frequent ones (function words) most often.
  std::string_view draw(Rng& rng) const { return words_[law_.sample(rng)]; }

  // A word past the function words: for names, headings and tags.
  std::string_view draw_content(Rng& rng) const {
    return words_[function_words_ + rng.below(words_.size() - function_words_)];
  }

 private:
  Language(std::span<const std::string_view> words, size_t function_words, bool spaced,
           std::string_view full_stop, std::string_view comma);

  std::span<const std::string_view> words_;  // NFC UTF-8, most frequent first
  size_t function_words_;                    // the leading words that are not content
  bool spaced_;
  std::string_view full_stop_;
  std::string_view comma_;
  WeightedSampler law_;  // Zipf over words_
};

// Whether every byte of `text` is ASCII.
bool is_ascii(std::string_view text);

// `text` (UTF-8) in canonical composition (NFC) and in canonical
// decomposition (NFD). Both forms are fixed by Unicode for assigned
// characters, so they are the same on every machine.
std::string to_nfc(std::string_view text);
std::string to_nfd(std::string_view text);

// `text` with its first character in upper case (ASCII letters, Latin,
// Greek and Cyrillic letters; other characters stay).
std::string capitalize_first(std::string_view text);

}  // namespace velmo::corpus

#endif  // VELMO_BENCH_CORPUS_LANGUAGES_H_
