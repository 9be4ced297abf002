// FacetTokenizer: every prefix of a facet's encoded path, root first.
//
// The encoded path joins the segments with the byte 0; the root is the
// empty text. "/a/bc", encoded "a\0bc", gives the empty text (the root),
// "a" and "a\0bc". Every facet token has offsets 0..0 and position 0.
#ifndef SKELVAN_TOKENIZER_FACET_TOKENIZER_H_
#define SKELVAN_TOKENIZER_FACET_TOKENIZER_H_

#include <cstddef>
#include <string_view>

#include "skelvan/tokenizer/token.h"
#include "skelvan/tokenizer/token_stream.h"

namespace skelvan::tokenizer {

class FacetTokenStream final : public TokenStream {
 public:
  FacetTokenStream(std::string_view encoded_path, Token* token)
      : text_(encoded_path), token_(token) {}

  bool advance() override;
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  enum class State { kRootNotGiven, kUpTo, kFinished };

  std::string_view text_;  // the encoded path
  State state_ = State::kRootNotGiven;
  size_t up_to_ = 0;  // with kUpTo: bytes of text_ already in the token
  Token* token_;      // the tokenizer's token
};

class FacetTokenizer {
 public:
  FacetTokenStream token_stream(std::string_view encoded_path) {
    token_.reset();
    token_.position = 0;
    return FacetTokenStream(encoded_path, &token_);
  }

 private:
  Token token_;  // filled by this tokenizer's streams
};

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_FACET_TOKENIZER_H_
