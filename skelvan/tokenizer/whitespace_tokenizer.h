// WhitespaceTokenizer: tokens are the runs between ASCII blanks.
//
// Only tab, line feed, form feed, carriage return and space (U+0009, U+000A,
// U+000C, U+000D, U+0020) separate tokens; U+000B, U+00A0 and every other
// Unicode space belong to tokens. Positions count from 0.
#ifndef SKELVAN_TOKENIZER_WHITESPACE_TOKENIZER_H_
#define SKELVAN_TOKENIZER_WHITESPACE_TOKENIZER_H_

#include <cstddef>
#include <string_view>

#include "skelvan/tokenizer/char_run_token_stream.h"

namespace skelvan::tokenizer {

struct NonBlankChars {
  // The separators are all ASCII, and no byte of a multi-byte UTF-8
  // character is below 0x80, so the text is cut byte by byte undecoded.
  static bool in_token_at(std::string_view text, size_t at, size_t& width) {
    width = 1;
    const char b = text[at];
    return !(b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r');
  }
};

using WhitespaceTokenStream = CharRunTokenStream<NonBlankChars>;
using WhitespaceTokenizer = CharRunTokenizer<NonBlankChars>;

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_WHITESPACE_TOKENIZER_H_
