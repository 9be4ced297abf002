// WhitespaceTokenizer: tokens are the runs between ASCII blanks.
//
// Only tab, line feed, form feed, carriage return and space (U+0009, U+000A,
// U+000C, U+000D, U+0020) separate tokens; U+000B, U+00A0 and every other
// Unicode space belong to tokens. Positions count from 0.
#ifndef SKELVAN_TOKENIZER_WHITESPACE_TOKENIZER_H_
#define SKELVAN_TOKENIZER_WHITESPACE_TOKENIZER_H_

#include <cstddef>
#include <string_view>

#include "skelvan/tokenizer/token.h"
#include "skelvan/tokenizer/token_stream.h"

namespace skelvan::tokenizer {

class WhitespaceTokenStream final : public TokenStream {
 public:
  WhitespaceTokenStream(std::string_view text, Token* token) : text_(text), token_(token) {}

  bool advance() override;
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  std::string_view text_;  // the text being cut
  size_t offset_ = 0;      // byte offset of the next character to look at
  Token* token_;           // the tokenizer's token
};

class WhitespaceTokenizer {
 public:
  WhitespaceTokenStream token_stream(std::string_view text) {
    token_.reset();
    return WhitespaceTokenStream(text, &token_);
  }

 private:
  Token token_;  // filled by this tokenizer's streams
};

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_WHITESPACE_TOKENIZER_H_
