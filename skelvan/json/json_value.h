// JsonValue: a parsed JSON document that keeps what a strict reader of the
// engine's metadata files needs to see: every object member in text order
// (duplicates included), the class of every number, and where each value ends
// in the text, for error positions.
#ifndef SKELVAN_JSON_JSON_VALUE_H_
#define SKELVAN_JSON_JSON_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "skelvan/json/json_error.h"

namespace skelvan::json {

struct JsonMember;

class JsonValue {
 public:
  // Unsigned integers, negative integers and floats are told apart as the
  // text wrote them: 5 is kUnsigned, -5 kSigned, 5.0 and 1e3 kFloat; an
  // integer outside the 64-bit ranges is kFloat.
  enum class Kind : uint8_t { kNull, kBool, kUnsigned, kSigned, kFloat, kString, kArray, kObject };

  JsonValue() = default;

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_object() const { return kind() == Kind::kObject; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_string() const { return kind() == Kind::kString; }

  // The scalar of each kind. REQUIRES: kind() is that kind.
  bool bool_value() const { return std::get<bool>(data_); }
  uint64_t unsigned_value() const { return std::get<uint64_t>(data_); }
  int64_t signed_value() const { return std::get<int64_t>(data_); }
  double float_value() const { return std::get<double>(data_); }
  const std::string& string_value() const { return std::get<std::string>(data_); }

  // The elements of an array, or the members of an object in text order with
  // repeated keys kept; empty for any other kind.
  std::span<const JsonValue> items() const;
  std::span<const JsonMember> members() const;

  // Where the value's text ends (its last character).
  TextPosition end() const { return end_; }

 private:
  friend class JsonDomBuilder;

  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string,
               std::vector<JsonValue>, std::vector<JsonMember>>
      data_;
  TextPosition end_;  // last character of the value's text
};

struct JsonMember {
  std::string key;
  TextPosition key_end;  // closing quote of the key
  JsonValue value;
};

// Deepest nesting of arrays and objects a document may have.
inline constexpr int kMaxJsonDepth = 128;

// Parses a whole text holding one JSON value, optionally surrounded by
// spaces, tabs, carriage returns and line feeds. Fails with the position of
// the first syntax error, "trailing characters" when something follows the
// value, or "recursion limit exceeded" past kMaxJsonDepth levels.
std::expected<JsonValue, JsonError> parse_json(std::string_view text);

// One JSON object read from the front of a longer text, and how many bytes of
// the text it took (leading blanks included, up to and including its closing
// brace).
struct JsonObjectPrefix {
  JsonValue object;
  size_t consumed = 0;
};

// Parses one object at the front of `text`, after optional blanks, and stops
// right after its closing brace: what follows is not looked at. Fails like
// parse_json on broken text or nesting beyond kMaxJsonDepth, and a complete
// value of another kind fails with "invalid type: {found}, expected a map".
std::expected<JsonObjectPrefix, JsonError> parse_json_object_prefix(std::string_view text);

}  // namespace skelvan::json

#endif  // SKELVAN_JSON_JSON_VALUE_H_
