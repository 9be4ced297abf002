/*
 * Turns a text with ready-made tokens into compact JSON and back, prints it for debugging and
 * streams its tokens by index. The binary form is layered on the JSON form: writing and sizing go
 * through to_json(), reading through from_json(), so a change to the JSON also changes stored
 * bytes. Conversion errors travel up as return values, while asking a stream for a token it does
 * not stand on fails a check.
 */
#include "skelvan/tokenizer/pre_tokenized_string.h"

#include <array>
#include <nlohmann/json.hpp>

#include "skelvan/common/debug_text.h"
#include "skelvan/common/utf8.h"
#include "skelvan/json/json_text.h"
#include "skelvan/json/json_value.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::tokenizer {
namespace {

// The order matters: from_json_value() tells the members apart by their index here.
constexpr std::array<json::RecordMember, 2> kMembers = {{
    {"text", true},
    {"tokens", true},
}};
constexpr json::RecordShape kShape{"struct PreTokenizedString", kMembers};

}  // namespace

std::optional<std::string> PreTokenizedString::to_json() const {
  if (!common::is_valid_utf8(text)) return std::nullopt;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["text"] = text;
  // `list` refers into `out`, whose ordered object keeps its members in a vector. Adding another
  // member to `out` after this line could move them and leave `list` dangling.
  nlohmann::ordered_json& list = out["tokens"] = nlohmann::ordered_json::array();
  for (const Token& token : tokens) {
    if (!common::is_valid_utf8(token.text)) return std::nullopt;
    list.push_back(token_to_json(token));
  }
  return json::to_compact_json(out);
}

json::JsonResult<PreTokenizedString> PreTokenizedString::from_json(std::string_view text) {
  auto value = json::parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return from_json_value(*value);
}

json::JsonResult<PreTokenizedString> PreTokenizedString::from_json_value(
    const json::JsonValue& value) {
  PreTokenizedString out;
  const auto present = json::read_record(
      value, kShape, [&](size_t i, const json::JsonValue& v) -> json::JsonResult<void> {
        // Index 0 is `text` in kMembers, and any other index is taken as `tokens`, so a third
        // member would need a branch of its own.
        if (i == 0) {
          auto text = json::read_string(v);
          if (!text) return std::unexpected(std::move(text.error()));
          out.text = std::move(*text);
          return {};
        }
        auto tokens = tokens_from_json(v);
        if (!tokens) return std::unexpected(std::move(tokens.error()));
        out.tokens = std::move(*tokens);
        return {};
      });
  if (!present) return std::unexpected(present.error());
  return out;
}

std::string PreTokenizedString::debug_string() const {
  std::string out = "PreTokenizedString { text: ";
  append_debug_quoted(out, text);
  out += ", tokens: [";
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out += ", ";
    out += tokens[i].debug_string();
  }
  out += "] }";
  return out;
}

// Moves from -1 up to tokens.size() and stays there: with two tokens the calls give true, true,
// false, and then false again. The casts matter, as -1 compared with an unsigned size would become
// a huge number and the first call would not move.
bool PreTokenizedStream::advance() {
  if (current_ < static_cast<int64_t>(value_.tokens.size())) ++current_;
  return current_ < static_cast<int64_t>(value_.tokens.size());
}

const Token& PreTokenizedStream::token() const {
  // As a signed number -1 would pass the second check, so this one must keep it away from the
  // index.
  SKELVAN_CHECK(current_ >= 0,
                "TokenStream not initialized. You should call advance() at least once.");
  SKELVAN_CHECK(current_ < static_cast<int64_t>(value_.tokens.size()),
                "token() of a finished token stream");
  return value_.tokens[static_cast<size_t>(current_)];
}

Token& PreTokenizedStream::token_mut() {
  // Reuses both checks of token(). Casting const away is allowed because this stream is not const
  // here; edits change the stored token itself.
  return const_cast<Token&>(static_cast<const PreTokenizedStream&>(*this).token());
}

}  // namespace skelvan::tokenizer

namespace skelvan::common {

using tokenizer::PreTokenizedString;

IoResult<void> BinarySerializable<PreTokenizedString>::serialize(const PreTokenizedString& value,
                                                                 Write& writer) {
  // The JSON is made in full before the writer is touched, so a value that cannot be dumped writes
  // nothing.
  std::optional<std::string> text = value.to_json();
  if (!text) {
    return std::unexpected(IoError::other("Failed to dump PreTokenizedString to json."));
  }
  return BinarySerializable<std::string>::serialize(*text, writer);
}

IoResult<PreTokenizedString> BinarySerializable<PreTokenizedString>::deserialize(
    std::span<const uint8_t>& cursor) {
  auto text = BinarySerializable<std::string>::deserialize(cursor);
  if (!text) return std::unexpected(text.error());
  auto value = PreTokenizedString::from_json(*text);
  // The reader's detailed message is replaced by a fixed one. By now the cursor has moved past the
  // string.
  if (!value) {
    return std::unexpected(
        IoError::invalid_data("Failed to parse string data as PreTokenizedString."));
  }
  return std::move(*value);
}

// Builds the whole JSON text just to measure it, so it costs as much as to_json(). It gives 0 for
// a value that serialize() refuses, a size no written value has.
size_t BinarySerializable<PreTokenizedString>::num_bytes(const PreTokenizedString& value) {
  const std::optional<std::string> text = value.to_json();
  return text ? BinarySerializable<std::string>::num_bytes(*text) : 0;
}

}  // namespace skelvan::common
