#include "skelvan/document/json_utils.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "skelvan/common/date_time.h"
#include "skelvan/common/json_path_writer.h"
#include "skelvan/common/order_preserving.h"
#include "skelvan/schema/json_path.h"

namespace skelvan::document {

using schema::Term;
using schema::Type;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::optional<int64_t> read_date_seconds_nanos(std::string_view literal) {
  const auto parsed = common::parse_rfc3339(literal);
  if (!parsed) return std::nullopt;
  // An instant outside the nanosecond range is no date: the other readings
  // are tried.
  const auto instant = common::DateTime::from_utc(*parsed);
  if (!instant) return std::nullopt;
  return instant->truncate(common::DateTimePrecision::kSeconds).into_timestamp_nanos();
}

std::optional<int64_t> read_signed(std::string_view text) {
  // from_chars takes a leading '-' but no '+'.
  const bool signed_text = !text.empty() && (text[0] == '+' || text[0] == '-');
  if (!all_digits(signed_text ? text.substr(1) : text)) return std::nullopt;
  if (text[0] == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<uint64_t> read_unsigned(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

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
    if (seen_nonzero) {
      ++lead;
    } else if (text[i] != '0') {
      seen_nonzero = true;
    }
  }
  if (i < n && text[i] == '.') {
    ++i;
    for (; i < n && is_digit(text[i]); ++i, ++mantissa_digits) {
      if (!seen_nonzero) {
        --lead;
        if (text[i] != '0') seen_nonzero = true;
      }
    }
  }
  if (mantissa_digits == 0) return false;
  int64_t exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == n) return false;
    for (; i < n && is_digit(text[i]); ++i) {
      // Saturates far beyond any double's range.
      exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  magnitude_positive = seen_nonzero && lead + exponent >= 0;
  return i == n;
}

std::optional<double> read_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(text, "nan")) {
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  }
  bool magnitude_positive = false;
  if (!is_decimal_float(text, magnitude_positive)) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Beyond the doubles: too large is infinity, too small is zero.
    value = magnitude_positive ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return sign * value;
}

// The typed reading of a literal: its type code and the u64 whose
// big-endian bytes are its value bytes.
std::optional<std::pair<Type, uint64_t>> typed_reading(std::string_view literal) {
  if (const auto nanos = read_date_seconds_nanos(literal)) {
    return std::pair(Type::kDate, i64_to_u64(*nanos));
  }
  if (const auto v = read_signed(literal)) return std::pair(Type::kI64, i64_to_u64(*v));
  if (const auto v = read_unsigned(literal)) return std::pair(Type::kU64, *v);
  if (const auto v = read_float(literal)) return std::pair(Type::kF64, f64_to_u64(*v));
  if (literal == "true") return std::pair(Type::kBool, uint64_t{1});
  if (literal == "false") return std::pair(Type::kBool, uint64_t{0});
  return std::nullopt;
}

}  // namespace

std::optional<Term> convert_to_fast_value_and_get_term(JsonTermWriter& writer,
                                                       std::string_view literal) {
  const auto reading = typed_reading(literal);
  if (!reading) return std::nullopt;
  writer.close_path_and_set_type(reading->first);
  std::array<uint8_t, 8> value;
  for (size_t i = 0; i < 8; ++i) value[i] = static_cast<uint8_t>(reading->second >> (56 - 8 * i));
  writer.term().append_bytes(value);
  return writer.term();
}

std::vector<std::pair<uint64_t, Term>> set_string_and_get_terms(JsonTermWriter& writer,
                                                                std::string_view text,
                                                                tokenizer::TextAnalyzer& analyzer) {
  writer.close_path_and_set_type(Type::kStr);
  Term& term = writer.term();
  const size_t path_and_type = term.serialized_value_bytes().size();
  std::vector<std::pair<uint64_t, Term>> terms;
  analyzer.token_stream(text).process([&](const tokenizer::Token& token) {
    term.truncate_value_bytes(path_and_type);
    term.append_bytes(token.text);
    terms.emplace_back(token.position, term);
  });
  return terms;
}

std::string encode_column_name(std::string_view field_name, std::string_view json_path,
                               bool expand_dots) {
  common::JsonPathWriter path;
  // The field name is taken whole: dots in it are never separators.
  path.push(field_name);
  path.set_expand_dots(expand_dots);
  for (const std::string& segment : schema::split_json_path(json_path)) path.push(segment);
  return std::string(path.as_str());
}

}  // namespace skelvan::document
