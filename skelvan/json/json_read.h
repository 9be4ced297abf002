// Reading declared records and values out of a JsonValue, with the fixed
// error texts the engine's metadata readers report:
//   invalid type: {found}, expected {what}
//   invalid value: {found}, expected {what}
//   invalid length {n}, expected {what}
//   missing field `{name}`      duplicate field `{name}`
//   unknown variant `{text}`, expected {names}
// `found` describes the offending value: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
#ifndef SKELVAN_JSON_JSON_READ_H_
#define SKELVAN_JSON_JSON_READ_H_

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "skelvan/json/json_error.h"
#include "skelvan/json/json_value.h"

namespace skelvan::json {

template <class T>
using JsonResult = std::expected<T, JsonError>;

// The description of a value inside the invalid-type and invalid-value texts.
std::string describe(const JsonValue& value);

// Errors positioned at the end of the value (or position) they concern.
JsonError invalid_type(const JsonValue& found, std::string_view expected);
JsonError invalid_value(const JsonValue& found, std::string_view expected);
JsonError invalid_length(size_t length, std::string_view expected, TextPosition at);
JsonError missing_field(std::string_view name, TextPosition at);
JsonError duplicate_field(std::string_view name, TextPosition at);
// `expected` lists the accepted names: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
JsonError unknown_variant(std::string_view found, std::span<const std::string_view> expected,
                          TextPosition at);
// A message of the caller's own at the end of `at`.
JsonError custom_error(std::string message, const JsonValue& at);

// The scalar readers; each fails with the invalid-type text naming what it
// wanted ("a boolean", "a string", "u64", "u32", "i64"), and the integer
// readers with the invalid-value text for a number out of their range.
JsonResult<bool> read_bool(const JsonValue& value);
JsonResult<std::string> read_string(const JsonValue& value);
JsonResult<uint64_t> read_u64(const JsonValue& value);
JsonResult<uint32_t> read_u32(const JsonValue& value);
JsonResult<int64_t> read_i64(const JsonValue& value);

// Reads the value of an enumeration whose variants carry no data, giving the
// variant's index in `names`: a string naming the variant, or an object with
// exactly one member whose key names it and whose value is null or {}.
JsonResult<size_t> read_unit_variant(const JsonValue& value,
                                     std::span<const std::string_view> names);

// One declared member of a record. A required member must be present; the
// caller supplies the value of a missing optional one.
struct RecordMember {
  std::string_view name;
  bool required;
};

// A record as the reader accepts it: its expectation text (as
// "struct TextOptions"), its members in declared order, and whether it may
// also be written as an array of its member values in that order.
struct RecordShape {
  std::string_view expecting;
  std::span<const RecordMember> members;
  bool accepts_array = true;
};

// The members a record read found, by declared index.
using PresentMembers = std::bitset<32>;

// Reads a record: an object whose known members may come in any order
// (unknown keys skipped, a repeated key failing with duplicate field), or,
// when the shape allows, an array holding the members' values in declared
// order whose missing tail may hold only optional members. `read_member` is
// called with (declared index, value) for every member present, in text
// order; its error stops the read. A missing required member fails, after
// every present member was read, with missing field (the first missing in
// declared order) or, for the array form, invalid length. Any other kind of
// value fails with invalid type.
template <class ReadMember>
JsonResult<PresentMembers> read_record(const JsonValue& value, const RecordShape& shape,
                                       ReadMember&& read_member);

// Implementation details of read_record.
namespace internal {
std::optional<size_t> member_index(const RecordShape& shape, std::string_view key);
std::optional<size_t> first_missing_required(const RecordShape& shape,
                                             const PresentMembers& present);
std::string length_expectation(const RecordShape& shape);
}  // namespace internal

template <class ReadMember>
JsonResult<PresentMembers> read_record(const JsonValue& value, const RecordShape& shape,
                                       ReadMember&& read_member) {
  PresentMembers present;
  if (value.is_object()) {
    for (const JsonMember& member : value.members()) {
      const auto index = internal::member_index(shape, member.key);
      if (!index) continue;
      if (present.test(*index)) {
        return std::unexpected(duplicate_field(member.key, member.key_end));
      }
      present.set(*index);
      if (JsonResult<void> read = read_member(*index, member.value); !read) {
        return std::unexpected(std::move(read.error()));
      }
    }
    if (const auto missing = internal::first_missing_required(shape, present)) {
      return std::unexpected(missing_field(shape.members[*missing].name, value.end()));
    }
    return present;
  }
  if (value.is_array() && shape.accepts_array) {
    const auto items = value.items();
    const size_t count = std::min(items.size(), shape.members.size());
    for (size_t i = 0; i < count; ++i) {
      present.set(i);
      if (JsonResult<void> read = read_member(i, items[i]); !read) {
        return std::unexpected(std::move(read.error()));
      }
    }
    if (internal::first_missing_required(shape, present) || items.size() > shape.members.size()) {
      return std::unexpected(
          invalid_length(items.size(), internal::length_expectation(shape), value.end()));
    }
    return present;
  }
  return std::unexpected(invalid_type(value, shape.expecting));
}

}  // namespace skelvan::json

#endif  // SKELVAN_JSON_JSON_READ_H_
