// Order-preserving mappings between column value types and the unsigned
// integers that the codecs store.
//
// Columns keep every value as a u64 (IP addresses as a u128). Each value type
// has a strictly increasing image there, so that a range of typed values is
// the range of their images and the codecs can answer range searches without
// decoding to the typed value. Terms and stored floats use the same images.
//
// Mapping policies are stateless types with
//   using In = ...; using Out = ...;
//   static Out map(In);      static In inverse(Out);
// and MonotonicMappingColumn (monotonic_mapping_column.h) reads a column's
// values through one.
#ifndef SKELVAN_COLUMNAR_MONOTONIC_MAPPING_H_
#define SKELVAN_COLUMNAR_MONOTONIC_MAPPING_H_

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>

#include "skelvan/common/date_time.h"
#include "skelvan/common/order_preserving.h"

namespace skelvan::columnar {

// MonotonicallyMappableToU64<T>: to_u64 (T -> u64, strictly increasing) and
// from_u64 (u64 -> T) with from_u64(to_u64(v)) == v. Both are total.
template <class T>
struct MonotonicallyMappableToU64;

template <>
struct MonotonicallyMappableToU64<uint64_t> {
  static constexpr uint64_t to_u64(uint64_t v) { return v; }
  static constexpr uint64_t from_u64(uint64_t u) { return u; }
};

// Signed integers and doubles: the images of common/order_preserving.h.
template <>
struct MonotonicallyMappableToU64<int64_t> {
  static constexpr uint64_t to_u64(int64_t v) { return i64_to_u64(v); }
  static constexpr int64_t from_u64(uint64_t u) { return u64_to_i64(u); }
};

template <>
struct MonotonicallyMappableToU64<double> {
  static constexpr uint64_t to_u64(double v) { return f64_to_u64(v); }
  static constexpr double from_u64(uint64_t u) { return u64_to_f64(u); }
};

// Dates: the image of their nanosecond count.
template <>
struct MonotonicallyMappableToU64<common::DateTime> {
  static constexpr uint64_t to_u64(common::DateTime v) {
    return MonotonicallyMappableToU64<int64_t>::to_u64(v.into_timestamp_nanos());
  }
  static constexpr common::DateTime from_u64(uint64_t u) {
    return common::DateTime::from_timestamp_nanos(MonotonicallyMappableToU64<int64_t>::from_u64(u));
  }
};

template <>
struct MonotonicallyMappableToU64<bool> {
  static constexpr uint64_t to_u64(bool v) { return v ? 1 : 0; }
  static constexpr bool from_u64(uint64_t u) { return u != 0; }
};

// Start offsets of multivalued columns: zero extension; back, the low 32 bits.
template <>
struct MonotonicallyMappableToU64<uint32_t> {
  static constexpr uint64_t to_u64(uint32_t v) { return v; }
  static constexpr uint32_t from_u64(uint64_t u) { return static_cast<uint32_t>(u); }
};

// The value types that columns of u64 images can hold.
template <class T>
concept MappableToU64 = requires(T v, uint64_t u) {
  { MonotonicallyMappableToU64<T>::to_u64(v) } -> std::same_as<uint64_t>;
  { MonotonicallyMappableToU64<T>::from_u64(u) } -> std::same_as<T>;
};

using uint128 = unsigned __int128;

// MonotonicallyMappableToU128<T>: the same pair for the values stored as
// u128 (to_u128, from_u128).
template <class T>
struct MonotonicallyMappableToU128;

// An IPv6 address, its 16 octets in network order (first octet first), is
// the big-endian number of its bytes.
template <>
struct MonotonicallyMappableToU128<std::array<uint8_t, 16>> {
  static constexpr uint128 to_u128(const std::array<uint8_t, 16>& v) {
    uint128 u = 0;
    for (uint8_t octet : v) u = (u << 8) | octet;
    return u;
  }
  static constexpr std::array<uint8_t, 16> from_u128(uint128 u) {
    std::array<uint8_t, 16> v{};
    for (int i = 15; i >= 0; --i) {
      v[static_cast<size_t>(i)] = static_cast<uint8_t>(u);
      u >>= 8;
    }
    return v;
  }
};

template <class T>
concept MappableToU128 = requires(T v, uint128 u) {
  { MonotonicallyMappableToU128<T>::to_u128(v) } -> std::same_as<uint128>;
  { MonotonicallyMappableToU128<T>::from_u128(u) } -> std::same_as<T>;
};

// The policy T -> its stored image: u64, or u128 for IPv6 addresses.
template <class T>
struct StrictlyMonotonicMappingToInternal;

template <MappableToU64 T>
struct StrictlyMonotonicMappingToInternal<T> {
  using In = T;
  using Out = uint64_t;
  static constexpr Out map(In v) { return MonotonicallyMappableToU64<T>::to_u64(v); }
  static constexpr In inverse(Out u) { return MonotonicallyMappableToU64<T>::from_u64(u); }
};

template <MappableToU128 T>
struct StrictlyMonotonicMappingToInternal<T> {
  using In = T;
  using Out = uint128;
  static constexpr Out map(const In& v) { return MonotonicallyMappableToU128<T>::to_u128(v); }
  static constexpr In inverse(Out u) { return MonotonicallyMappableToU128<T>::from_u128(u); }
};

// The policy M read backwards: Out of M -> In of M.
template <class M>
struct StrictlyMonotonicMappingInverter {
  using In = typename M::Out;
  using Out = typename M::In;
  static constexpr Out map(In v) { return M::inverse(v); }
  static constexpr In inverse(Out v) { return M::map(v); }
};

// Reinterpretation of an i64 as u64. Order-preserving only on non-negative
// values; applied only to columns whose minimum is at least 0.
struct MapI64ToU64 {
  using In = int64_t;
  using Out = uint64_t;
  static constexpr Out map(In v) { return static_cast<uint64_t>(v); }
  static constexpr In inverse(Out u) { return static_cast<int64_t>(u); }
};

// Reinterpretation of a u64 as i64. Order-preserving only below 2^63; applied
// only to columns whose maximum is below 2^63.
struct MapU64ToI64 {
  using In = uint64_t;
  using Out = int64_t;
  static constexpr Out map(In u) { return static_cast<int64_t>(u); }
  static constexpr In inverse(Out v) { return static_cast<uint64_t>(v); }
};

// f64 -> i64 by truncation toward zero, saturating at the ends of the range;
// NaN gives 0. (A plain cast of an out-of-range double is undefined.)
constexpr int64_t saturating_f64_to_i64(double v) {
  if (v != v) return 0;  // NaN
  if (v >= 0x1p63) return std::numeric_limits<int64_t>::max();
  if (v < -0x1p63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// f64 -> u64 by truncation toward zero; negative values and NaN give 0,
// values of 2^64 or more give the maximum.
constexpr uint64_t saturating_f64_to_u64(double v) {
  if (!(v > 0.0)) return 0;  // also NaN
  if (v >= 0x1p64) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

// i64 -> nearest f64 (ties to even); exact up to 2^53 in magnitude.
struct MapI64ToF64 {
  using In = int64_t;
  using Out = double;
  static constexpr Out map(In v) { return static_cast<double>(v); }
  static constexpr In inverse(Out v) { return saturating_f64_to_i64(v); }
};

// u64 -> nearest f64 (ties to even); exact up to 2^53.
struct MapU64ToF64 {
  using In = uint64_t;
  using Out = double;
  static constexpr Out map(In v) { return static_cast<double>(v); }
  static constexpr In inverse(Out v) { return saturating_f64_to_u64(v); }
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_MONOTONIC_MAPPING_H_
