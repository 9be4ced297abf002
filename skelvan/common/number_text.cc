/*
 * Turns decimal text into integers and doubles, checking the spelling itself before
 * std::from_chars converts. Each parser reports empty text first, strips a sign that from_chars
 * would not take, and passes the rest through a digit or float check. from_chars then supplies the
 * value and the range verdict, which the integer parsers turn into an overflow error and the float
 * parser into infinity or zero. No state is kept between calls.
 */
#include "skelvan/common/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace skelvan::common {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Empty text is refused, which is how a lone sign ends as kInvalidDigit once the parsers have set
// it aside.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// Only `text` is folded, so `lower` must already be lowercase; bytes outside A to Z must match
// exactly.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Whether `text` is digits with an optional fraction and exponent, with at
// least one digit before the exponent. Sets `magnitude_positive` to whether
// the value is at least 1 in magnitude by its written form (used only when
// the value overflows or underflows a double).
bool is_decimal_float(std::string_view text, bool& magnitude_positive) {
  size_t i = 0;
  const size_t n = text.size();
  // Decimal exponent of the first non-zero digit, as if there were no
  // exponent part: digits before the point count up, zeros after it down.
  int64_t lead = 0;
  bool seen_nonzero = false;
  size_t mantissa_digits = 0;
  for (; i < n && is_digit(text[i]); ++i, ++mantissa_digits) {
    // Digits after the first non-zero one raise the exponent: "0123" ends with lead 2, as in
    // 1.23e2.
    if (seen_nonzero) {
      ++lead;
    } else if (text[i] != '0') {
      seen_nonzero = true;
    }
  }
  if (i < n && text[i] == '.') {
    ++i;
    for (; i < n && is_digit(text[i]); ++i, ++mantissa_digits) {
      // Each place up to and including the first non-zero digit lowers it: "0.05" gives -1, then
      // -2. After that digit, further places change nothing, so "12.5" keeps lead 1.
      if (!seen_nonzero) {
        --lead;
        if (text[i] != '0') seen_nonzero = true;
      }
    }
  }
  // Rejects "." and "e5", while "1." and ".5" pass because digits on one side of the point are
  // enough.
  if (mantissa_digits == 0) return false;
  int64_t exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Stops "1e" and "1e+"; "1ex" gets past this and fails the final i == n test instead.
    if (i == n) return false;
    for (; i < n && is_digit(text[i]); ++i) {
      // Saturates far beyond any double's range.
      exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  // "0.001e400" has lead -3 and exponent 400, so 397 marks it as large; "1e-999" gives -999 and
  // counts as small.
  magnitude_positive = seen_nonzero && lead + exponent >= 0;
  return i == n;
}

}  // namespace

std::string_view int_error_name(IntErrorKind kind) {
  switch (kind) {
    case IntErrorKind::kEmpty:
      return "Empty";
    case IntErrorKind::kInvalidDigit:
      return "InvalidDigit";
    case IntErrorKind::kPosOverflow:
      return "PosOverflow";
    case IntErrorKind::kNegOverflow:
      return "NegOverflow";
  }
  return "InvalidDigit";
}

std::string_view float_error_name(FloatErrorKind kind) {
  return kind == FloatErrorKind::kEmpty ? "Empty" : "Invalid";
}

std::expected<uint64_t, IntErrorKind> parse_u64(std::string_view text) {
  if (text.empty()) return std::unexpected(IntErrorKind::kEmpty);
  if (text[0] == '+') text.remove_prefix(1);
  if (!all_digits(text)) return std::unexpected(IntErrorKind::kInvalidDigit);
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return std::unexpected(IntErrorKind::kPosOverflow);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(IntErrorKind::kInvalidDigit);
  }
  return value;
}

std::expected<int64_t, IntErrorKind> parse_i64(std::string_view text) {
  if (text.empty()) return std::unexpected(IntErrorKind::kEmpty);
  // Read before the '+' is cut, so "+-5" is not taken as negative and its '-' fails the digit
  // check.
  const bool negative = text[0] == '-';
  // from_chars takes a leading '-' but no '+'.
  if (text[0] == '+') text.remove_prefix(1);
  if (!all_digits(negative ? text.substr(1) : text)) {
    return std::unexpected(IntErrorKind::kInvalidDigit);
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    return std::unexpected(negative ? IntErrorKind::kNegOverflow : IntErrorKind::kPosOverflow);
  }
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(IntErrorKind::kInvalidDigit);
  }
  return value;
}

std::expected<double, FloatErrorKind> parse_f64(std::string_view text) {
  if (text.empty()) return std::unexpected(FloatErrorKind::kEmpty);
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(text, "nan")) {
    // copysign sets the sign bit directly, since multiplication does not settle the sign of a NaN.
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  }
  bool magnitude_positive = false;
  if (!is_decimal_float(text, magnitude_positive)) return std::unexpected(FloatErrorKind::kInvalid);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Beyond the doubles: too large is infinity, too small is zero.
    value = magnitude_positive ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(FloatErrorKind::kInvalid);
  }
  // Multiplying also carries the sign onto zero: "-0" and "-1e-999" both return -0.0.
  return sign * value;
}

}  // namespace skelvan::common
