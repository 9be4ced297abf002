// Readers of decimal numbers typed by people (query literals, JSON values
// read as numbers): the whole text must be the number, and a failure says
// what kind of text it was.
#ifndef SKELVAN_COMMON_NUMBER_TEXT_H_
#define SKELVAN_COMMON_NUMBER_TEXT_H_

#include <cstdint>
#include <expected>
#include <string_view>

namespace skelvan::common {

// Why a text is not an integer of the wanted type.
enum class IntErrorKind : uint8_t {
  kEmpty,         // no text at all
  kInvalidDigit,  // a character other than the sign and digits, or a sign alone
  kPosOverflow,   // digits above the type's largest value
  kNegOverflow,   // digits below the type's smallest value
};

// "Empty", "InvalidDigit", "PosOverflow", "NegOverflow".
std::string_view int_error_name(IntErrorKind kind);

// Why a text is not a float.
enum class FloatErrorKind : uint8_t {
  kEmpty,    // no text at all
  kInvalid,  // anything else that is not a float
};

// "Empty", "Invalid".
std::string_view float_error_name(FloatErrorKind kind);

// An optional '+', then one or more decimal digits ("-5" is an invalid digit).
std::expected<uint64_t, IntErrorKind> parse_u64(std::string_view text);

// An optional '+' or '-', then one or more decimal digits.
std::expected<int64_t, IntErrorKind> parse_i64(std::string_view text);

// An optional sign, then digits with an optional fraction ("1.", ".5") and an
// optional exponent, or "inf", "infinity" or "nan" in any case. A value
// beyond the doubles reads as infinity, one too small for them as zero,
// each with the sign written.
std::expected<double, FloatErrorKind> parse_f64(std::string_view text);

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_NUMBER_TEXT_H_
