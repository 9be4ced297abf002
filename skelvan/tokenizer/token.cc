/*
 * Turns a token into debug text and JSON and reads it back from JSON. Reading is driven by the
 * member table: read_record() hands each value to a callback with its member's index, and the
 * callback stores it in the matching field. Failures come back as values, and the first one ends
 * the read.
 */
#include "skelvan/tokenizer/token.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "skelvan/common/debug_text.h"

namespace skelvan::tokenizer {
namespace {

// The order is a contract: the index passed to the callback in token_from_json() counts along this
// table, so its `numbers` array must be changed together with it.
constexpr std::array<json::RecordMember, 5> kTokenMembers = {{
    {"offset_from", true},
    {"offset_to", true},
    {"position", true},
    {"text", true},
    {"position_length", true},
}};
constexpr json::RecordShape kTokenShape{"struct Token", kTokenMembers};

}  // namespace

std::string Token::debug_string() const {
  // Doubled braces are fmt's escape for a literal brace.
  return fmt::format(
      "Token {{ offset_from: {}, offset_to: {}, position: {}, text: {}, position_length: {} }}",
      offset_from, offset_to, position, debug_quoted(text), position_length);
}

nlohmann::ordered_json token_to_json(const Token& token) {
  // An ordered object keeps insertion order, so the assignments below fix the member order.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["offset_from"] = token.offset_from;
  out["offset_to"] = token.offset_to;
  out["position"] = token.position;
  out["text"] = token.text;
  out["position_length"] = token.position_length;
  return out;
}

json::JsonResult<Token> token_from_json(const json::JsonValue& value) {
  Token token;
  // Indexed like kTokenMembers; the null at index 3 marks `text`, the one member read as a string.
  uint64_t* const numbers[] = {&token.offset_from, &token.offset_to, &token.position, nullptr,
                               &token.position_length};
  const auto present = json::read_record(
      value, kTokenShape, [&](size_t i, const json::JsonValue& v) -> json::JsonResult<void> {
        if (numbers[i] == nullptr) {
          auto text = json::read_string(v);
          if (!text) return std::unexpected(std::move(text.error()));
          token.text = std::move(*text);
          return {};
        }
        auto number = json::read_u64(v);
        if (!number) return std::unexpected(std::move(number.error()));
        *numbers[i] = *number;
        return {};
      });
  if (!present) return std::unexpected(present.error());
  return token;
}

json::JsonResult<std::vector<Token>> tokens_from_json(const json::JsonValue& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<Token> tokens;
  tokens.reserve(value.items().size());
  // One bad element fails the whole array, and the tokens read before it are discarded.
  for (const json::JsonValue& item : value.items()) {
    auto token = token_from_json(item);
    if (!token) return std::unexpected(std::move(token.error()));
    tokens.push_back(std::move(*token));
  }
  return tokens;
}

}  // namespace skelvan::tokenizer
