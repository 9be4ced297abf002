// Test helpers: collecting a stream's tokens and writing expected tokens
// compactly.
#ifndef SKELVAN_TOKENIZER_TOKEN_TEST_UTIL_H_
#define SKELVAN_TOKENIZER_TOKEN_TEST_UTIL_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "skelvan/tokenizer/token.h"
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

}  // namespace testing_util
}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_TOKEN_TEST_UTIL_H_
