// CharRunTokenStream: the token stream of the tokenizers whose tokens are
// the longest runs of characters of one class, every other character being a
// separator that is dropped.
//
// `Class` is a stateless policy with
//   static bool in_token_at(std::string_view text, size_t at, size_t& width);
// telling whether the character at byte `at` belongs to tokens and setting
// `width` to its length in bytes. Positions count from 0; the separator that
// ends a token is consumed with it.
#ifndef SKELVAN_TOKENIZER_CHAR_RUN_TOKEN_STREAM_H_
#define SKELVAN_TOKENIZER_CHAR_RUN_TOKEN_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "skelvan/tokenizer/token.h"
#include "skelvan/tokenizer/token_block.h"
#include "skelvan/tokenizer/token_stream.h"

namespace skelvan::tokenizer {

// Read through advance() or through next_block(), never both.
template <class Class>
class CharRunTokenStream final : public TokenStream, public TokenBlockStream {
 public:
  CharRunTokenStream(std::string_view text, Token* token) : text_(text), token_(token) {}

  bool advance() override {
    token_->text.clear();
    token_->position += 1;  // wraps from the unset position to 0
    size_t from;
    size_t to;
    if (!next_run(from, to)) return false;
    token_->offset_from = from;
    token_->offset_to = to;
    token_->text.assign(text_.data() + from, to - from);
    return true;
  }
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

  // The tokens advance() would hand out, a block at a time, each written
  // once, into the block.
  bool next_block(TokenBlock& block) override {
    block.clear();
    uint64_t position = token_->position;
    size_t from;
    size_t to;
    while (!block.full() && next_run(from, to)) {
      ++position;  // wraps from the unset position to 0
      block.push(text_.substr(from, to - from), position, 1);
    }
    token_->position = position;
    return !block.empty();
  }

 private:
  // The bytes [from, to) of the next run, the separator after it consumed;
  // false at the end of the text.
  bool next_run(size_t& from, size_t& to) {
    const size_t n = text_.size();
    size_t at = offset_;
    size_t width = 0;
    while (at < n && !Class::in_token_at(text_, at, width)) at += width;
    if (at >= n) {
      offset_ = n;
      return false;
    }
    from = at;
    at += width;
    while (at < n && Class::in_token_at(text_, at, width)) at += width;
    to = at;
    offset_ = at < n ? at + width : n;
    return true;
  }

  std::string_view text_;  // the text being cut
  size_t offset_ = 0;      // byte offset of the next character to look at
  Token* token_;           // the tokenizer's token
};

// The tokenizer over such streams; it owns the one token they fill.
template <class Class>
class CharRunTokenizer {
 public:
  CharRunTokenStream<Class> token_stream(std::string_view text) {
    token_.reset();
    return CharRunTokenStream<Class>(text, &token_);
  }
  // The same stream, to be read through next_block().
  CharRunTokenStream<Class> token_block_stream(std::string_view text) { return token_stream(text); }

 private:
  Token token_;  // filled by this tokenizer's streams
};

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_CHAR_RUN_TOKEN_STREAM_H_
