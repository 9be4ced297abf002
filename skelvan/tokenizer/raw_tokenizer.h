// RawTokenizer: the whole text as exactly one token (the empty text too),
// offsets 0 to the text's byte length, position 0.
#ifndef SKELVAN_TOKENIZER_RAW_TOKENIZER_H_
#define SKELVAN_TOKENIZER_RAW_TOKENIZER_H_

#include <string_view>

#include "skelvan/tokenizer/token.h"
#include "skelvan/tokenizer/token_stream.h"

namespace skelvan::tokenizer {

class RawTokenStream final : public TokenStream {
 public:
  explicit RawTokenStream(Token* token) : token_(token) {}

  bool advance() override {
    const bool given = !given_;
    given_ = true;
    return given;
  }
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  bool given_ = false;  // whether the one token was handed out
  Token* token_;        // the tokenizer's token
};

class RawTokenizer {
 public:
  RawTokenStream token_stream(std::string_view text) {
    token_.reset();
    token_.offset_to = text.size();
    token_.position = 0;
    token_.text.assign(text);
    return RawTokenStream(&token_);
  }

 private:
  Token token_;  // filled by this tokenizer's streams
};

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_RAW_TOKENIZER_H_
