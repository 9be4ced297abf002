// TextRewriteFilter: the frame of the token filters that rewrite each
// token's text (lower-casing, ASCII folding).
//
// `Rewrite` is a stateless policy with
//   static void apply(std::string& text, std::string& scratch);
// which changes `text` in place or builds the new text in `scratch` and
// swaps the two. The scratch string belongs to the filter and outlives its
// streams, so in steady state no token allocates.
#ifndef SKELVAN_TOKENIZER_TEXT_REWRITE_FILTER_H_
#define SKELVAN_TOKENIZER_TEXT_REWRITE_FILTER_H_

#include <string>
#include <string_view>
#include <utility>

#include "skelvan/tokenizer/token_stream.h"

namespace skelvan::tokenizer {

template <class Inner, class Rewrite>
class TextRewriteTokenStream final : public TokenStream {
 public:
  TextRewriteTokenStream(Inner inner, std::string* scratch)
      : inner_(std::move(inner)), scratch_(scratch) {}

  bool advance() override {
    if (!inner_.advance()) return false;
    Rewrite::apply(inner_.token_mut().text, *scratch_);
    return true;
  }
  const Token& token() const override { return inner_.token(); }
  Token& token_mut() override { return inner_.token_mut(); }

 private:
  Inner inner_;           // the stream of the wrapped tokenizer
  std::string* scratch_;  // the filter's scratch string
};

// The rewriting filter around a tokenizer.
template <Tokenizer T, class Rewrite>
class TextRewriteFilter {
 public:
  explicit TextRewriteFilter(T inner) : inner_(std::move(inner)) {}

  auto token_stream(std::string_view text) {
    using Inner = decltype(inner_.token_stream(text));
    scratch_.clear();
    return TextRewriteTokenStream<Inner, Rewrite>(inner_.token_stream(text), &scratch_);
  }

 private:
  T inner_;              // the wrapped tokenizer
  std::string scratch_;  // swapped back and forth with rewritten token texts
};

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_TEXT_REWRITE_FILTER_H_
