// PreTokenizedString: a text that arrives with its tokens already made, and
// the stream that hands those tokens out as they are.
//
// JSON form: {"text":...,"tokens":[...]} written compactly, tokens in the
// form of token.h. Binary form (inside stored documents): that JSON text as
// a length-prefixed string, a VInt of its byte length and then its bytes.
#ifndef SKELVAN_TOKENIZER_PRE_TOKENIZED_STRING_H_
#define SKELVAN_TOKENIZER_PRE_TOKENIZED_STRING_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skelvan/common/binary_serializable.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"
#include "skelvan/json/json_read.h"
#include "skelvan/tokenizer/token.h"
#include "skelvan/tokenizer/token_stream.h"

namespace skelvan::tokenizer {

struct PreTokenizedString {
  std::string text;
  std::vector<Token> tokens;

  // The compact JSON text. Fails (returns nothing) when the text or a token's
  // text is not UTF-8, which JSON cannot carry unchanged.
  std::optional<std::string> to_json() const;
  // Reads the JSON text: the object with both members in any order (a
  // repeated one refused, unknown ones skipped) or an array of exactly the
  // two values; only blanks may surround it. The reader's errors expect
  // "struct PreTokenizedString" (for a short array "struct PreTokenizedString
  // with 2 elements").
  static json::JsonResult<PreTokenizedString> from_json(std::string_view text);
  static json::JsonResult<PreTokenizedString> from_json_value(const json::JsonValue& value);

  // `PreTokenizedString { text: "...", tokens: [Token { ... }, ...] }`.
  std::string debug_string() const;

  friend bool operator==(const PreTokenizedString&, const PreTokenizedString&) = default;
};

// Hands out the stored tokens in order, exactly as stored: no filter applies.
class PreTokenizedStream final : public TokenStream {
 public:
  explicit PreTokenizedStream(PreTokenizedString value) : value_(std::move(value)) {}

  bool advance() override;
  // REQUIRES: the last advance() returned true; aborts with "TokenStream not
  // initialized. You should call advance() at least once." before the first.
  const Token& token() const override;
  Token& token_mut() override;

 private:
  PreTokenizedString value_;  // the text and its tokens
  int64_t current_ = -1;      // index of the current token
};

}  // namespace skelvan::tokenizer

namespace skelvan::common {

// The binary form. Writing fails with the I/O error "Failed to dump
// PreTokenizedString to json." when the JSON cannot be produced; reading
// passes the length-prefixed string's error up unchanged and fails with the
// invalid-data error "Failed to parse string data as PreTokenizedString."
// when the text is not a PreTokenizedString.
template <>
struct BinarySerializable<tokenizer::PreTokenizedString> {
  static IoResult<void> serialize(const tokenizer::PreTokenizedString& value, Write& writer);
  static IoResult<tokenizer::PreTokenizedString> deserialize(std::span<const uint8_t>& cursor);
  static size_t num_bytes(const tokenizer::PreTokenizedString& value);
};

}  // namespace skelvan::common

#endif  // SKELVAN_TOKENIZER_PRE_TOKENIZED_STRING_H_
