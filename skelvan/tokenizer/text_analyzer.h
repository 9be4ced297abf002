// TextAnalyzer: one complete analysis chain, a tokenizer wrapped by its
// filters, behind one dynamic boundary.
//
//   TextAnalyzer en_stem = TextAnalyzer::builder(SimpleTokenizer())
//                              .filter(RemoveLongFilter::limit(40))
//                              .filter(LowerCaser())
//                              .filter(Stemmer(StemmerLanguage::kEnglish))
//                              .build();
//   BoxTokenStream stream = en_stem.token_stream(text);
//   stream.process([](const Token& token) { ... });
//
// Filters see each token in the order they were added. An analyzer serves
// one stream at a time (the stream writes into the analyzer's own token);
// code that tokenizes in several places at once, or on several threads,
// holds one copy for each. Copies are independent: each has its own token,
// scratch strings and stemmer.
#ifndef SKELVAN_TOKENIZER_TEXT_ANALYZER_H_
#define SKELVAN_TOKENIZER_TEXT_ANALYZER_H_

#include <memory>
#include <string_view>
#include <utility>

#include "skelvan/tokenizer/token_stream.h"

namespace skelvan::tokenizer {

template <Tokenizer T>
class TextAnalyzerBuilder;

class TextAnalyzer {
 public:
  // Boxes a tokenizer or a chain of filter wrappers around one.
  template <Tokenizer T>
  static TextAnalyzer from_tokenizer(T tokenizer) {
    return TextAnalyzer(std::make_unique<BoxedTokenizer<T>>(std::move(tokenizer)));
  }

  // Starts a chain on `tokenizer`; see the example above.
  template <Tokenizer T>
  static TextAnalyzerBuilder<T> builder(T tokenizer);

  TextAnalyzer(const TextAnalyzer& other) : tokenizer_(other.tokenizer_->box_clone()) {}
  TextAnalyzer& operator=(const TextAnalyzer& other) {
    if (this != &other) tokenizer_ = other.tokenizer_->box_clone();
    return *this;
  }
  TextAnalyzer(TextAnalyzer&&) noexcept = default;
  TextAnalyzer& operator=(TextAnalyzer&&) noexcept = default;

  // A stream over `text` that borrows `text` and this analyzer until it is
  // dropped. Allocates the boxed stream, nothing per token.
  BoxTokenStream token_stream(std::string_view text) { return tokenizer_->box_token_stream(text); }

 private:
  explicit TextAnalyzer(std::unique_ptr<BoxableTokenizer> tokenizer)
      : tokenizer_(std::move(tokenizer)) {}

  std::unique_ptr<BoxableTokenizer> tokenizer_;  // the whole chain; null only once moved from
};

// A chain under construction: each filter() wraps the chain built so far.
template <Tokenizer T>
class TextAnalyzerBuilder {
 public:
  explicit TextAnalyzerBuilder(T tokenizer) : tokenizer_(std::move(tokenizer)) {}

  // Adds `filter` after the filters already added.
  template <class Filter>
  auto filter(const Filter& filter) && {
    return TextAnalyzerBuilder<decltype(filter.wrap(std::move(tokenizer_)))>(
        filter.wrap(std::move(tokenizer_)));
  }

  // The chain without its dynamic boundary, for callers that wrap it further.
  T into_tokenizer() && { return std::move(tokenizer_); }

  TextAnalyzer build() && { return TextAnalyzer::from_tokenizer(std::move(tokenizer_)); }

 private:
  T tokenizer_;  // the chain so far
};

template <Tokenizer T>
TextAnalyzerBuilder<T> TextAnalyzer::builder(T tokenizer) {
  return TextAnalyzerBuilder<T>(std::move(tokenizer));
}

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_TEXT_ANALYZER_H_
