// SimpleTokenizer: tokens are runs of letters and digits.
//
// A word character is an ASCII letter or digit, or beyond ASCII a character
// with the Alphabetic property or of a Number category. Every other
// character separates tokens and is dropped: "l'été 2024!" gives "l" (0..1),
// "été" (2..7) and "2024" (8..12) at positions 0, 1 and 2.
#ifndef SKELVAN_TOKENIZER_SIMPLE_TOKENIZER_H_
#define SKELVAN_TOKENIZER_SIMPLE_TOKENIZER_H_

#include <cstddef>
#include <string_view>

#include "skelvan/tokenizer/token.h"
#include "skelvan/tokenizer/token_stream.h"

namespace skelvan::tokenizer {

class SimpleTokenStream final : public TokenStream {
 public:
  SimpleTokenStream(std::string_view text, Token* token) : text_(text), token_(token) {}

  bool advance() override;
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  std::string_view text_;  // the text being cut
  size_t offset_ = 0;      // byte offset of the next character to look at
  Token* token_;           // the tokenizer's token
};

class SimpleTokenizer {
 public:
  SimpleTokenStream token_stream(std::string_view text) {
    token_.reset();
    return SimpleTokenStream(text, &token_);
  }

 private:
  Token token_;  // filled by this tokenizer's streams
};

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_SIMPLE_TOKENIZER_H_
