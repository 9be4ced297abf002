// AsciiFoldingFilter: replaces accented and otherwise decorated characters
// by plain ASCII ("Ærø" -> "AEro", "ß" -> "ss", U+FB01 -> "fi", U+2460 ->
// "1").
//
// An ASCII token is left untouched; any other is rewritten into the filter's
// scratch string, which is then swapped with the token's text. Characters
// the folding table does not list stay as they are, so a folded text may
// still hold non-ASCII characters (U+00BD, Cyrillic letters).
#ifndef SKELVAN_TOKENIZER_ASCII_FOLDING_FILTER_H_
#define SKELVAN_TOKENIZER_ASCII_FOLDING_FILTER_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "skelvan/tokenizer/ascii.h"
#include "skelvan/tokenizer/text_rewrite_filter.h"
#include "skelvan/tokenizer/token_stream.h"

namespace skelvan::tokenizer {

// The ASCII replacement of `c` (1 to 4 characters), or nothing for ASCII
// characters and every character the folding table does not list. The table
// holds 1,242 characters and 229 distinct replacements.
std::optional<std::string_view> fold_non_ascii_char(char32_t c);

// Clears `scratch`, then appends for each character of `text` in order its
// replacement, or the character itself unchanged when it has none. Bytes
// that do not form UTF-8 characters are copied unchanged.
void to_ascii(std::string_view text, std::string& scratch);

// Leaves ASCII text alone and folds any other through the scratch string.
struct AsciiFoldingRewrite {
  static void apply(std::string& text, std::string& scratch) {
    if (string_is_ascii(text)) return;
    to_ascii(text, scratch);
    text.swap(scratch);
  }
};

// The ASCII folder around a tokenizer.
template <Tokenizer T>
using AsciiFoldingFilterWrapper = TextRewriteFilter<T, AsciiFoldingRewrite>;

class AsciiFoldingFilter {
 public:
  template <Tokenizer T>
  AsciiFoldingFilterWrapper<T> wrap(T tokenizer) const {
    return AsciiFoldingFilterWrapper<T>(std::move(tokenizer));
  }
};

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_ASCII_FOLDING_FILTER_H_
