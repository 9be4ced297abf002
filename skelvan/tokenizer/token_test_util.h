// Test helpers: collecting a stream's tokens and writing expected tokens
// compactly.
#ifndef SKELVAN_TOKENIZER_TOKEN_TEST_UTIL_H_
#define SKELVAN_TOKENIZER_TOKEN_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "skelvan/tokenizer/token.h"
#include "skelvan/tokenizer/token_block.h"
#include "skelvan/tokenizer/token_stream.h"

namespace skelvan::tokenizer {

// Shows tokens by their debug form in test failures.
inline void PrintTo(const Token& token, std::ostream* out) { *out << token.debug_string(); }

namespace testing_util {

// A token with position length 1.
inline Token tok(std::string_view text, uint64_t from, uint64_t to, uint64_t position) {
  Token token;
  token.text = std::string(text);
  token.offset_from = from;
  token.offset_to = to;
  token.position = position;
  return token;
}

// Every remaining token of `stream`, copied.
inline std::vector<Token> collect(TokenStream& stream) {
  std::vector<Token> tokens;
  stream.process([&](const Token& token) { tokens.push_back(token); });
  return tokens;
}

// The texts alone.
inline std::vector<std::string> texts(const std::vector<Token>& tokens) {
  std::vector<std::string> out;
  for (const Token& token : tokens) out.push_back(token.text);
  return out;
}

// All tokens of `tokenizer` over `text`.
template <class T>
std::vector<Token> tokenize(T& tokenizer, std::string_view text) {
  auto stream = tokenizer.token_stream(text);
  return collect(stream);
}

// The tokens with their offsets set to 0, as a token block holds them.
inline std::vector<Token> without_offsets(std::vector<Token> tokens) {
  for (Token& token : tokens) token.offset_from = token.offset_to = 0;
  return tokens;
}

// All tokens of `tokenizer` over `text` read in blocks (offsets 0), each
// block checked to hold its short texts in inline form; and the stream,
// once ended, checked to stay so.
template <class T>
std::vector<Token> tokenize_in_blocks(T& tokenizer, std::string_view text) {
  auto stream = tokenizer.token_block_stream(text);
  std::vector<Token> tokens;
  TokenBlock block;
  while (stream.next_block(block)) {
    EXPECT_FALSE(block.empty());
    for (size_t i = 0; i < block.size(); ++i) {
      EXPECT_EQ(block.is_inline(i), block.text(i).size() <= TokenBlock::kMaxInlineText);
      Token token;
      token.text = block.text(i);
      token.position = block.position(i);
      token.position_length = block.position_length(i);
      token.offset_from = token.offset_to = 0;
      tokens.push_back(std::move(token));
    }
  }
  EXPECT_TRUE(block.empty());
  EXPECT_FALSE(stream.next_block(block));
  return tokens;
}

}  // namespace testing_util
}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_TOKEN_TEST_UTIL_H_
