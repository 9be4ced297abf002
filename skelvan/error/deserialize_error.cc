/*
 * Builds deserialization errors and turns them into text. Each factory sets the kind and fills
 * only the fields that kind uses; to_string and debug_string then switch on the kind and read just
 * those. Both dereference io_ without a test, which relies on corrupted_value always filling it.
 */
#include "skelvan/error/deserialize_error.h"

#include <array>

#include <fmt/format.h>

#include "skelvan/common/debug_text.h"

namespace skelvan {

// The enumerator is the index, so the names must follow the order of ValueType: kDateTime is 5 and
// finds "DateTime". No bound is checked; the type must be a declared enumerator.
std::string_view value_type_name(ValueType type) {
  static constexpr std::array<std::string_view, 14> kNames = {
      "Null", "String", "U64",   "I64",       "F64",   "DateTime", "Facet",
      "Bytes", "IpAddr", "Bool", "PreTokStr", "Array", "Object",   "JSONObject",
  };
  return kNames[static_cast<size_t>(type)];
}

DeserializeError DeserializeError::unsupported_type(ValueType type) {
  DeserializeError e(Kind::kUnsupportedType);
  // The single type of this variant is kept in expected_; actual_ stays at kNull and is not
  // printed.
  e.expected_ = type;
  return e;
}

DeserializeError DeserializeError::type_mismatch(ValueType expected, ValueType actual) {
  DeserializeError e(Kind::kTypeMismatch);
  e.expected_ = expected;
  e.actual_ = actual;
  return e;
}

DeserializeError DeserializeError::corrupted_value(IoError error) {
  DeserializeError e(Kind::kCorruptedValue);
  e.io_ = std::move(error);
  return e;
}

DeserializeError DeserializeError::custom(std::string text) {
  DeserializeError e(Kind::kCustom);
  e.text_ = std::move(text);
  return e;
}

std::string DeserializeError::to_string() const {
  switch (kind_) {
    case Kind::kUnsupportedType:
      return fmt::format("Unsupported Type: {} cannot be deserialized from the given visitor",
                         value_type_name(expected_));
    case Kind::kTypeMismatch:
      return fmt::format("Type Mismatch: Expected {} but found {}", value_type_name(expected_),
                         value_type_name(actual_));
    case Kind::kCorruptedValue: return fmt::format("The value could not be read: {}", io_->text());
    case Kind::kCustom: return text_;
  }
  return {};
}

std::string DeserializeError::debug_string() const {
  switch (kind_) {
    case Kind::kUnsupportedType:
      return fmt::format("UnsupportedType({})", value_type_name(expected_));
    case Kind::kTypeMismatch:
      // Doubled braces are fmt's escape for one literal brace.
      return fmt::format("TypeMismatch {{ expected: {}, actual: {} }}", value_type_name(expected_),
                         value_type_name(actual_));
    case Kind::kCorruptedValue: return fmt::format("CorruptedValue({})", io_->debug_string());
    // Quoted here, while to_string gives the custom text as it is.
    case Kind::kCustom: return fmt::format("Custom({})", debug_quoted(text_));
  }
  return {};
}

}  // namespace skelvan
