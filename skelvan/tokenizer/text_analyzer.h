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
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "skelvan/ownedbytes/check.h"
#include "skelvan/tokenizer/token_recording.h"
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

  TextAnalyzer(const TextAnalyzer& other)
      : tokenizer_(other.tokenizer_->box_clone()), unstemmed_analyzer_(other.unstemmed_analyzer_) {}
  TextAnalyzer& operator=(const TextAnalyzer& other) {
    if (this != &other) {
      tokenizer_ = other.tokenizer_->box_clone();
      unstemmed_analyzer_ = other.unstemmed_analyzer_;
    }
    return *this;
  }
  TextAnalyzer(TextAnalyzer&&) noexcept = default;
  TextAnalyzer& operator=(TextAnalyzer&&) noexcept = default;

  // A stream over `text` that borrows `text` and this analyzer until it is
  // dropped. Allocates the boxed stream, nothing per token.
  BoxTokenStream token_stream(std::string_view text) { return tokenizer_->box_token_stream(text); }

  // Declares that the analyzer registered as `name` gives, for every text,
  // exactly the tokens this chain gives before its last filter, a stemmer:
  // an indexer that analyses one text under both may record those tokens
  // while this analyzer runs instead of running the other. The declaration
  // travels with every copy. REQUIRES: the chain ends in a stemmer.
  TextAnalyzer with_unstemmed_analyzer(std::string_view name) && {
    TokenRecording probe;
    SKELVAN_CHECK(tokenizer_->box_token_stream_recording_unstemmed("", &probe).has_value(),
                  "only a chain that ends in a stemmer has an unstemmed analyzer");
    unstemmed_analyzer_ = name;
    return std::move(*this);
  }

  // The name given to with_unstemmed_analyzer(), or empty.
  std::string_view unstemmed_analyzer() const { return unstemmed_analyzer_; }

  // A stream as token_stream()'s that also records into `unstemmed`
  // (cleared first) each token as it comes to the stemmer, which are the
  // tokens of unstemmed_analyzer(). REQUIRES: unstemmed_analyzer() is not
  // empty; `unstemmed` is kept until the stream is dropped.
  BoxTokenStream token_stream_recording_unstemmed(std::string_view text,
                                                  TokenRecording& unstemmed) {
    std::optional<BoxTokenStream> stream =
        tokenizer_->box_token_stream_recording_unstemmed(text, &unstemmed);
    SKELVAN_CHECK(stream.has_value(), "the analyzer's chain does not end in a stemmer");
    return std::move(*stream);
  }

  // The tokens of unstemmed_analyzer() over `text`, each of which the
  // stream stems into this chain's token when asked; each is also recorded
  // into `unstemmed` (cleared first) unless it is null. REQUIRES:
  // unstemmed_analyzer() is not empty; `unstemmed` is kept until the stream
  // is dropped.
  std::unique_ptr<StemOnRequestStream> token_stream_stemming_on_request(std::string_view text,
                                                                        TokenRecording* unstemmed) {
    std::unique_ptr<StemOnRequestStream> stream =
        tokenizer_->box_token_stream_stemming_on_request(text, unstemmed);
    SKELVAN_CHECK(stream != nullptr, "the analyzer's chain does not end in a stemmer");
    return stream;
  }

  // The same tokens as token_stream(text), many at a time, when the chain
  // hands them out in blocks; null when it does not. Borrows `text` and this
  // analyzer as token_stream() does.
  std::unique_ptr<TokenBlockStream> token_block_stream(std::string_view text) {
    return tokenizer_->box_token_block_stream(text);
  }

 private:
  explicit TextAnalyzer(std::unique_ptr<BoxableTokenizer> tokenizer)
      : tokenizer_(std::move(tokenizer)) {}

  std::unique_ptr<BoxableTokenizer> tokenizer_;  // the whole chain; null only once moved from
  std::string unstemmed_analyzer_;  // the analyzer of this chain without its stemmer, or empty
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
