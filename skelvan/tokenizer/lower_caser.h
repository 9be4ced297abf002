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
#include "skelvan/tokenizer/text_rewrite_filter.h"
#include "skelvan/tokenizer/token_stream.h"

namespace skelvan::tokenizer {

// Clears `scratch`, makes room for at least 50 bytes, then appends the lower-
// case mapping of each character of `text` in order. Bytes that do not form
// UTF-8 characters are copied unchanged.
void to_lowercase_unicode(std::string_view text, std::string& scratch);

// Lower-cases ASCII text in place, any other through the scratch string.
struct LowerCaseRewrite {
  static void apply(std::string& text, std::string& scratch) {
    if (ascii_lowercase_if_ascii(text)) return;
    to_lowercase_unicode(text, scratch);
    text.swap(scratch);
  }
};

// The lower-caser around a tokenizer.
template <Tokenizer T>
using LowerCaserFilter = TextRewriteFilter<T, LowerCaseRewrite>;

class LowerCaser {
 public:
  template <Tokenizer T>
  LowerCaserFilter<T> wrap(T tokenizer) const {
    return LowerCaserFilter<T>(std::move(tokenizer));
  }
};

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_LOWER_CASER_H_
