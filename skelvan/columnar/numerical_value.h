// NumericalType and NumericalValue: the three number types a numerical
// column can settle on, and one number of any of them.
#ifndef SKELVAN_COLUMNAR_NUMERICAL_VALUE_H_
#define SKELVAN_COLUMNAR_NUMERICAL_VALUE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "skelvan/columnar/column_type.h"

namespace skelvan::columnar {

// The codes are those of the first three column types.
enum class NumericalType : uint8_t {
  kI64 = 0,
  kU64 = 1,
  kF64 = 2,
};

// "I64", "U64" or "F64".
std::string_view numerical_type_name(NumericalType type);

// The column type of a numerical column of that type.
constexpr ColumnType column_type_of(NumericalType type) {
  return static_cast<ColumnType>(static_cast<uint8_t>(type));
}

// A tagged number. Trivially copyable.
class NumericalValue {
 public:
  static constexpr NumericalValue i64(int64_t v) { return NumericalValue(NumericalType::kI64, static_cast<uint64_t>(v)); }
  static constexpr NumericalValue u64(uint64_t v) { return NumericalValue(NumericalType::kU64, v); }
  static NumericalValue f64(double v);

  NumericalType type() const { return type_; }
  // The number as its own type. REQUIRES: type() is that type.
  int64_t as_i64() const { return static_cast<int64_t>(bits_); }
  uint64_t as_u64() const { return bits_; }
  double as_f64() const;

  // The number converted to `target`: I64 and U64 reinterpret each other bit
  // for bit; F64 takes the nearest double of an integer. An F64 value is only
  // ever converted to F64.
  NumericalValue coerce(NumericalType target) const;

  // "I64(-1)", "U64(7)", "F64(0.5)".
  std::string debug_string() const;

  friend bool operator==(const NumericalValue&, const NumericalValue&) = default;

 private:
  constexpr NumericalValue(NumericalType type, uint64_t bits) : type_(type), bits_(bits) {}

  NumericalType type_;  // the tag
  uint64_t bits_;       // the value's bits: two's complement, plain, or the double's pattern
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_NUMERICAL_VALUE_H_
