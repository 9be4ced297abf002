/*
 * Names, converts and prints a number kept as 64 raw bits plus a type tag. Doubles go in and out
 * by bit cast, so their exact pattern survives, and the tag decides how the bits are read.
 */
#include "skelvan/columnar/numerical_value.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cmath>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::columnar {

std::string_view numerical_type_name(NumericalType type) {
  static constexpr std::array<std::string_view, 3> kNames = {"I64", "U64", "F64"};
  // The enumerator's value is the index, so the names must stay in the enum's order.
  return kNames[static_cast<uint8_t>(type)];
}

NumericalValue NumericalValue::f64(double v) {
  return NumericalValue(NumericalType::kF64, std::bit_cast<uint64_t>(v));
}

double NumericalValue::as_f64() const { return std::bit_cast<double>(bits_); }

NumericalValue NumericalValue::coerce(NumericalType target) const {
  if (target == type_) return *this;
  switch (target) {
    case NumericalType::kI64:
    case NumericalType::kU64:
      SKELVAN_CHECK(type_ != NumericalType::kF64, "an F64 value converts only to F64");
      // Only the tag changes, with no range test: the bits of I64 -1 read as U64 2^64 - 1.
      return NumericalValue(target, bits_);
    case NumericalType::kF64:
      // Converts by value, not by bits, and rounds integers that a double cannot hold exactly.
      return f64(type_ == NumericalType::kI64 ? static_cast<double>(as_i64())
                                              : static_cast<double>(as_u64()));
  }
  return *this;
}

std::string NumericalValue::debug_string() const {
  switch (type_) {
    case NumericalType::kI64:
      return fmt::format("I64({})", as_i64());
    case NumericalType::kU64:
      return fmt::format("U64({})", as_u64());
    case NumericalType::kF64: {
      const double v = as_f64();
      // Whole numbers keep a fraction digit so that they read as floats.
      if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e16) {
        return fmt::format("F64({:.1f})", v);
      }
      // Takes fractions, NaN, infinities and magnitudes from 1e16 up.
      return fmt::format("F64({})", v);
    }
  }
  return {};
}

}  // namespace skelvan::columnar
