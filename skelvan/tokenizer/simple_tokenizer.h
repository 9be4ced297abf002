// SimpleTokenizer: tokens are runs of letters and digits.
//
// A word character is an ASCII letter or digit, or beyond ASCII a character
// with the Alphabetic property or of a Number category. Every other
// character separates tokens and is dropped: "l'été 2024!" gives "l" (0..1),
// "été" (2..7) and "2024" (8..12) at positions 0, 1 and 2.
#ifndef SKELVAN_TOKENIZER_SIMPLE_TOKENIZER_H_
#define SKELVAN_TOKENIZER_SIMPLE_TOKENIZER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "skelvan/tokenizer/char_run_token_stream.h"
#include "skelvan/tokenizer/unicode.h"

namespace skelvan::tokenizer {

struct WordChars {
  // ASCII never reaches the character database.
  static bool in_token_at(std::string_view text, size_t at, size_t& width) {
    const auto b = static_cast<uint8_t>(text[at]);
    if (b < 0x80) {
      width = 1;
      return is_ascii_alphanumeric(b);
    }
    char32_t c;
    width = decode_utf8_slow(text, at, c);
    return is_alphanumeric_non_ascii(c);
  }
};

using SimpleTokenStream = CharRunTokenStream<WordChars>;
using SimpleTokenizer = CharRunTokenizer<WordChars>;

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_SIMPLE_TOKENIZER_H_
