// ColumnType: the type of a column of a columnar file, stored as one byte in
// the last position of the column's directory key.
#ifndef SKELVAN_COLUMNAR_COLUMN_TYPE_H_
#define SKELVAN_COLUMNAR_COLUMN_TYPE_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace skelvan::columnar {

// The enumerator values are the stored codes.
enum class ColumnType : uint8_t {
  kI64 = 0,       // signed 64-bit integers
  kU64 = 1,       // unsigned 64-bit integers
  kF64 = 2,       // 64-bit floats
  kBytes = 3,     // byte strings, dictionary-encoded
  kStr = 4,       // UTF-8 strings, dictionary-encoded
  kBool = 5,      // booleans
  kIpAddr = 6,    // IPv6 addresses
  kDateTime = 7,  // nanoseconds since the Unix epoch
};

// The type a stored code names, or none for a code above 7.
constexpr std::optional<ColumnType> column_type_from_code(uint8_t code) {
  if (code > static_cast<uint8_t>(ColumnType::kDateTime)) return std::nullopt;
  return static_cast<ColumnType>(code);
}

constexpr uint8_t column_type_code(ColumnType type) { return static_cast<uint8_t>(type); }

// The diagnostic text: the variant name ("I64", "Str", "DateTime", ...).
std::string_view column_type_name(ColumnType type);

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_COLUMN_TYPE_H_
