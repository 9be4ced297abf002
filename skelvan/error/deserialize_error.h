// DeserializeError: why a stored document could not be read back.
#ifndef SKELVAN_ERROR_DESERIALIZE_ERROR_H_
#define SKELVAN_ERROR_DESERIALIZE_ERROR_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "skelvan/common/io_error.h"

namespace skelvan {

// The kinds of value a stored document holds, in their fixed order.
enum class ValueType : uint8_t {
  kNull,
  kString,
  kU64,
  kI64,
  kF64,
  kDateTime,
  kFacet,
  kBytes,
  kIpAddr,
  kBool,
  kPreTokStr,
  kArray,
  kObject,
  kJsonObject,
};

// The kind's name in messages: "Null", "String", ..., "JSONObject".
std::string_view value_type_name(ValueType type);

class DeserializeError {
 public:
  enum class Kind : uint8_t { kUnsupportedType, kTypeMismatch, kCorruptedValue, kCustom };

  static DeserializeError unsupported_type(ValueType type);
  static DeserializeError type_mismatch(ValueType expected, ValueType actual);
  // Every I/O error met while reading becomes this variant.
  static DeserializeError corrupted_value(IoError error);
  static DeserializeError custom(std::string text);

  Kind kind() const { return kind_; }

  // "Unsupported Type: {} cannot be deserialized from the given visitor",
  // "Type Mismatch: Expected {} but found {}", "The value could not be read:
  // {io text}", or the custom text itself.
  std::string to_string() const;
  // UnsupportedType(String), TypeMismatch { expected: U64, actual: String },
  // CorruptedValue(IoError(...)), Custom("...").
  std::string debug_string() const;

 private:
  explicit DeserializeError(Kind kind) : kind_(kind) {}

  Kind kind_;
  ValueType expected_ = ValueType::kNull;  // kUnsupportedType, kTypeMismatch
  ValueType actual_ = ValueType::kNull;    // kTypeMismatch
  std::optional<IoError> io_;              // kCorruptedValue
  std::string text_;                       // kCustom
};

}  // namespace skelvan

#endif  // SKELVAN_ERROR_DESERIALIZE_ERROR_H_
