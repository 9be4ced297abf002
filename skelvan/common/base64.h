// Base64 with the standard alphabet of RFC 4648 section 4, read strictly:
// the padded, canonical form only, so one byte string has one text.
#ifndef SKELVAN_COMMON_BASE64_H_
#define SKELVAN_COMMON_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace skelvan::common {

// Why a text is not canonical base64.
struct Base64Error {
  enum class Kind : uint8_t {
    kInvalidByte,        // a byte outside the alphabet, or '=' before the end
    kInvalidLength,      // not a whole number of 4-character groups
    kInvalidLastSymbol,  // the last symbol carries bits that encode nothing
    kInvalidPadding,     // '=' where the length of the data does not call for it
  };

  Kind kind = Kind::kInvalidLength;
  size_t offset = 0;  // the offending byte's offset (kInvalidByte, kInvalidLastSymbol)
  uint8_t byte = 0;   // the offending byte (kInvalidByte, kInvalidLastSymbol)

  // "InvalidByte(3, 33)", "InvalidLength", "InvalidLastSymbol(2, 66)",
  // "InvalidPadding".
  std::string debug_string() const;

  friend bool operator==(const Base64Error&, const Base64Error&) = default;
};

// The bytes `text` encodes: groups of four symbols, the last group padded
// with one or two '=' when the data's length is not a multiple of three,
// and the unused low bits of its last symbol zero. The empty text is the
// empty byte string.
std::expected<std::vector<uint8_t>, Base64Error> decode_base64(std::string_view text);

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_BASE64_H_
