// LowerCaser: lower-cases every token.
//
// An ASCII token is lower-cased in place; any other is rewritten through the
// full Unicode lower-case mapping of each character taken alone (one
// character may give several, U+03A3 always gives U+03C3) into the filter's
// scratch string, which is then swapped with the token's text, so that in
// steady state no token allocates.
#ifndef SKELVAN_TOKENIZER_LOWER_CASER_H_
#define SKELVAN_TOKENIZER_LOWER_CASER_H_

#include <string>
#include <string_view>
#include <utility>

#include "skelvan/tokenizer/ascii.h"
#include "skelvan/tokenizer/token_stream.h"

namespace skelvan::tokenizer {

// Clears `scratch`, makes room for at least 50 bytes, then appends the lower-
// case mapping of each character of `text` in order. Bytes that do not form
// UTF-8 characters are copied unchanged.
void to_lowercase_unicode(std::string_view text, std::string& scratch);

template <class Inner>
class LowerCaserTokenStream final : public TokenStream {
 public:
  LowerCaserTokenStream(Inner inner, std::string* scratch)
      : inner_(std::move(inner)), scratch_(scratch) {}

  bool advance() override {
    if (!inner_.advance()) return false;
    std::string& text = inner_.token_mut().text;
    if (is_ascii(text)) {
      ascii_lowercase_in_place(text);
    } else {
      to_lowercase_unicode(text, *scratch_);
      text.swap(*scratch_);
    }
    return true;
  }
  const Token& token() const override { return inner_.token(); }
  Token& token_mut() override { return inner_.token_mut(); }

 private:
  Inner inner_;           // the stream of the wrapped tokenizer
  std::string* scratch_;  // the wrapper's scratch string
};

// The lower-caser around a tokenizer.
template <Tokenizer T>
class LowerCaserFilter {
 public:
  explicit LowerCaserFilter(T inner) : inner_(std::move(inner)) {}

  auto token_stream(std::string_view text) {
    using Inner = decltype(inner_.token_stream(text));
    scratch_.clear();
    return LowerCaserTokenStream<Inner>(inner_.token_stream(text), &scratch_);
  }

 private:
  T inner_;              // the wrapped tokenizer
  std::string scratch_;  // swapped back and forth with non-ASCII token texts
};

class LowerCaser {
 public:
  template <Tokenizer T>
  LowerCaserFilter<T> wrap(T tokenizer) const {
    return LowerCaserFilter<T>(std::move(tokenizer));
  }
};

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_LOWER_CASER_H_
