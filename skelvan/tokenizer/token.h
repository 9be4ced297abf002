// Token: one token of an analysed text, and its JSON form.
//
// A tokenizer owns one Token and fills it again and again as its stream
// advances; filters rewrite only its text. Offsets are byte offsets into the
// text given to the tokenizer, also after a filter changed the text.
#ifndef SKELVAN_TOKENIZER_TOKEN_H_
#define SKELVAN_TOKENIZER_TOKEN_H_

#include <cstdint>
#include <limits>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "skelvan/json/json_read.h"

namespace skelvan::tokenizer {

struct Token {
  // The position of a token no stream has filled yet: the first position
  // counting tokenizers add one to it, wrapping to 0.
  static constexpr uint64_t kUnsetPosition = std::numeric_limits<uint64_t>::max();

  uint64_t offset_from = 0;            // byte offset of the token's first byte
  uint64_t offset_to = 0;              // byte offset just past its last byte
  uint64_t position = kUnsetPosition;  // ordinal within its stream
  std::string text;                    // the token's text; filters rewrite it in place
  uint64_t position_length = 1;        // number of positions the token covers

  // Back to the state of a new token, keeping the text's storage.
  void reset() {
    offset_from = 0;
    offset_to = 0;
    position = kUnsetPosition;
    text.clear();
    position_length = 1;
  }

  // `Token { offset_from: 0, offset_to: 1, position: 0, text: "a",
  // position_length: 1 }` (on one line).
  std::string debug_string() const;

  friend bool operator==(const Token&, const Token&) = default;
};

// The JSON object {"offset_from":..,"offset_to":..,"position":..,"text":..,
// "position_length":..}, members in that order.
nlohmann::ordered_json token_to_json(const Token& token);

// Reads that object (members in any order, all five required, a repeated
// one refused, unknown ones skipped) or an array of exactly the five values
// in the same order; anything else fails with the reader's error expecting
// "struct Token" (for a short array "struct Token with 5 elements").
json::JsonResult<Token> token_from_json(const json::JsonValue& value);

// Reads an array of tokens in either form; any other value fails with the
// invalid-type error expecting "a sequence".
json::JsonResult<std::vector<Token>> tokens_from_json(const json::JsonValue& value);

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_TOKEN_H_
