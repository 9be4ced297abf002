/*
 * Rebuilds a text in lower case, decoding one character at a time into a scratch string.
 */
#include "skelvan/tokenizer/lower_caser.h"

#include <algorithm>

#include "skelvan/tokenizer/unicode.h"

namespace skelvan::tokenizer {

void to_lowercase_unicode(std::string_view text, std::string& scratch) {
  // text must not view scratch, which is emptied before the first read.
  scratch.clear();
  scratch.reserve(std::max<size_t>(50, text.size()));
  for (size_t at = 0; at < text.size();) {
    char32_t c;
    const size_t width = decode_utf8(text, at, c);
    if (c == kInvalidChar) {
      scratch.append(text.substr(at, width));
    } else {
      append_lowercase(c, scratch);
    }
    at += width;
  }
}

}  // namespace skelvan::tokenizer
