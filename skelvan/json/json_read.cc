/*
 * Words the errors for mismatched JSON and converts a single JsonValue into a C++ scalar or a
 * variant index. The scalar readers check the value's kind first, and the integer ones then its
 * range; failures go to invalid_type or invalid_value, which combine describe's wording with the
 * position where the value ends. The functions in internal serve the read_record template, which
 * looks up keys, checks for gaps once the members are read, and words the array length error.
 */
#include "skelvan/json/json_read.h"

#include <limits>

#include <fmt/format.h>

#include "skelvan/common/debug_text.h"

namespace skelvan::json {

std::string describe(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kNull: return "null";
    case JsonValue::Kind::kBool: return fmt::format("boolean `{}`", value.bool_value());
    case JsonValue::Kind::kUnsigned: return fmt::format("integer `{}`", value.unsigned_value());
    case JsonValue::Kind::kSigned: return fmt::format("integer `{}`", value.signed_value());
    case JsonValue::Kind::kFloat:
      return fmt::format("floating point `{}`", debug_f64(value.float_value()));
    case JsonValue::Kind::kString: return "string " + debug_quoted(value.string_value());
    case JsonValue::Kind::kArray: return "sequence";
    case JsonValue::Kind::kObject: return "map";
  }
  // The switch has no default, so a kind outside the listed enumerators still needs a string to
  // return.
  return "value";
}

JsonError invalid_type(const JsonValue& found, std::string_view expected) {
  return JsonError(fmt::format("invalid type: {}, expected {}", describe(found), expected),
                   found.end());
}

JsonError invalid_value(const JsonValue& found, std::string_view expected) {
  return JsonError(fmt::format("invalid value: {}, expected {}", describe(found), expected),
                   found.end());
}

JsonError invalid_length(size_t length, std::string_view expected, TextPosition at) {
  return JsonError(fmt::format("invalid length {}, expected {}", length, expected), at);
}

JsonError missing_field(std::string_view name, TextPosition at) {
  return JsonError(fmt::format("missing field `{}`", name), at);
}

JsonError duplicate_field(std::string_view name, TextPosition at) {
  return JsonError(fmt::format("duplicate field `{}`", name), at);
}

JsonError unknown_variant(std::string_view found, std::span<const std::string_view> expected,
                          TextPosition at) {
  std::string names;
  if (expected.empty()) {
    names = "there are no variants";
  } else if (expected.size() == 1) {
    names = fmt::format("`{}`", expected[0]);
  } else if (expected.size() == 2) {
    names = fmt::format("`{}` or `{}`", expected[0], expected[1]);
  } else {
    // Three or more names are joined by commas alone, with no "or" before the last: "one of
    // `basic`, `freq`, `position`".
    names = "one of ";
    for (size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) names += ", ";
      names += fmt::format("`{}`", expected[i]);
    }
  }
  return JsonError(fmt::format("unknown variant `{}`, expected {}", found, names), at);
}

JsonError custom_error(std::string message, const JsonValue& at) {
  return JsonError(std::move(message), at.end());
}

JsonResult<bool> read_bool(const JsonValue& value) {
  if (value.kind() != JsonValue::Kind::kBool) {
    return std::unexpected(invalid_type(value, "a boolean"));
  }
  return value.bool_value();
}

JsonResult<std::string> read_string(const JsonValue& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.string_value();
}

JsonResult<uint64_t> read_u64(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kUnsigned: return value.unsigned_value();
    case JsonValue::Kind::kSigned:
      // The kind tells how the number is held, not its sign, so a kSigned value of zero or more is
      // accepted. A negative one is still an integer, hence invalid_value and not invalid_type.
      if (value.signed_value() >= 0) return static_cast<uint64_t>(value.signed_value());
      return std::unexpected(invalid_value(value, "u64"));
    default: return std::unexpected(invalid_type(value, "u64"));
  }
}

JsonResult<uint32_t> read_u32(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kUnsigned:
      // Compared at 64 bits before the cast, which would otherwise wrap: 4294967296 would become
      // 0.
      if (value.unsigned_value() <= std::numeric_limits<uint32_t>::max()) {
        return static_cast<uint32_t>(value.unsigned_value());
      }
      return std::unexpected(invalid_value(value, "u32"));
    case JsonValue::Kind::kSigned:
      // Both bounds are needed: the comparison with the limit is a signed 64-bit one, so -1 would
      // pass the upper test alone.
      if (value.signed_value() >= 0 &&
          value.signed_value() <= std::numeric_limits<uint32_t>::max()) {
        return static_cast<uint32_t>(value.signed_value());
      }
      return std::unexpected(invalid_value(value, "u32"));
    default: return std::unexpected(invalid_type(value, "u32"));
  }
}

JsonResult<int64_t> read_i64(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kSigned: return value.signed_value();
    case JsonValue::Kind::kUnsigned:
      // The limit is cast so that both sides are unsigned; 9223372036854775807 converts, and one
      // more is refused because int64_t cannot hold it.
      if (value.unsigned_value() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return static_cast<int64_t>(value.unsigned_value());
      }
      return std::unexpected(invalid_value(value, "i64"));
    default: return std::unexpected(invalid_type(value, "i64"));
  }
}

JsonResult<size_t> read_unit_variant(const JsonValue& value,
                                     std::span<const std::string_view> names) {
  // Matches exactly, case included, and the first equal name wins. The position is a parameter
  // because the two forms report different places: the end of the string, or the end of the
  // object's key.
  const auto lookup = [&](std::string_view text, TextPosition at) -> JsonResult<size_t> {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) return i;
    }
    return std::unexpected(unknown_variant(text, names, at));
  };
  if (value.is_string()) return lookup(value.string_value(), value.end());
  if (!value.is_object()) return std::unexpected(invalid_type(value, "string or map"));
  const auto members = value.members();
  // Must come before members[0] is used, since {} has no such element.
  if (members.size() != 1) return std::unexpected(invalid_value(value, "map with a single key"));
  // The name is resolved before the payload is examined, so {"x": 1} reports the unknown variant x
  // and not the integer.
  const JsonResult<size_t> index = lookup(members[0].key, members[0].key_end);
  if (!index) return index;
  const JsonValue& payload = members[0].value;
  const bool empty_object = payload.is_object() && payload.members().empty();
  if (!payload.is_null() && !empty_object) {
    return std::unexpected(invalid_type(payload, "unit variant"));
  }
  return index;
}

namespace internal {

// Linear search by exact name; on an empty result read_record skips the member without calling
// read_member.
std::optional<size_t> member_index(const RecordShape& shape, std::string_view key) {
  for (size_t i = 0; i < shape.members.size(); ++i) {
    if (shape.members[i].name == key) return i;
  }
  return std::nullopt;
}

// Scans in declared order, so the answer does not depend on the order of keys in the text.
// bitset::test throws for an index outside the set, so a shape may declare at most 32 members.
std::optional<size_t> first_missing_required(const RecordShape& shape,
                                             const PresentMembers& present) {
  for (size_t i = 0; i < shape.members.size(); ++i) {
    if (shape.members[i].required && !present.test(i)) return i;
  }
  return std::nullopt;
}

std::string length_expectation(const RecordShape& shape) {
  const size_t n = shape.members.size();
  return fmt::format("{} with {} element{}", shape.expecting, n, n == 1 ? "" : "s");
}

}  // namespace internal
}  // namespace skelvan::json
