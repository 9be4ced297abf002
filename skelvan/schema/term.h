// Term: the byte key of the inverted index, one searchable value of one
// field. Layout:
//
//   offset 0  4 bytes  field id, u32 big-endian
//   offset 4  1 byte   type code (see Type)
//   offset 5  rest     value bytes:
//     Str     the UTF-8 bytes            U64   u64 big-endian
//     I64     (v XOR 2^63) big-endian    F64   f64_to_u64(v) big-endian
//     Bool    0 or 1 as a u64            Date  nanoseconds, like I64
//     Facet   the encoded facet          Bytes the bytes
//     IpAddr  16 octets, network order   Json  path, 0, inner code, value
//
// Plain byte order of terms is the order the engine needs: fields
// contiguous and ascending, numbers of one type in numeric order.
#ifndef SKELVAN_SCHEMA_TERM_H_
#define SKELVAN_SCHEMA_TERM_H_

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skelvan/common/date_time.h"
#include "skelvan/schema/facet.h"
#include "skelvan/schema/field.h"
#include "skelvan/schema/field_type.h"
#include "skelvan/schema/ip_address.h"

namespace skelvan::schema {

using common::DateTime;

// A read-only view of a term from its type code on: the code, then the
// value bytes. The inner value of a JSON term is again such a view.
class ValueBytes {
 public:
  // REQUIRES: `bytes` holds at least the type code.
  explicit ValueBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint8_t type_code() const { return bytes_[0]; }
  // The type of the code; an invalid code stops the program with "The term
  // has an invalid type code".
  Type typ() const;
  // The bytes after the code.
  std::span<const uint8_t> value_bytes() const { return bytes_.subspan(1); }

  // The type of the value inside a JSON term, or nothing: for a code other
  // than Json, without value bytes, or without an end-of-path byte followed
  // by an inner code. An invalid code at either place stops the program.
  std::optional<Type> json_path_type() const;

  // "type=Str, \"ab\"", "type=I64, -5", "type=Json, path=a.b, type=U64, 7";
  // a value that does not decode (wrong width, text not UTF-8) prints
  // nothing after the type.
  std::string debug_string() const;

 private:
  std::span<const uint8_t> bytes_;
};

class Term {
 public:
  static constexpr size_t kHeaderLen = 5;

  // An empty term with room for 5 + `value_capacity` bytes. Its header is five
  // 0 bytes (field 0 and code 0, which is no type) until one is written.
  static Term with_capacity(size_t value_capacity);
  // A term of that type and field with no value bytes yet.
  static Term with_type_and_field(Type type, Field field);

  static Term from_field_text(Field field, std::string_view text);
  static Term from_field_u64(Field field, uint64_t value);
  static Term from_field_i64(Field field, int64_t value);
  static Term from_field_f64(Field field, double value);
  static Term from_field_bool(Field field, bool value);
  // Truncates the date toward zero to whole seconds first, as every date
  // term of an index is: 1.9 s and -1.9 s give the terms of 1 s and -1 s.
  static Term from_field_date(Field field, DateTime date);
  static Term from_field_ip_addr(Field field, const Ipv6Address& address);
  static Term from_facet(Field field, const Facet& facet);
  // The header with `type`, then `payload` verbatim.
  static Term with_bytes_and_field_and_payload(Type type, Field field,
                                               std::span<const uint8_t> payload);

  // Cuts the term back to its header and writes a new field and type.
  void clear_with_field_and_type(Type type, Field field);
  // Keeps the header and the first `n` value bytes (nothing changes when the
  // term holds fewer).
  void truncate_value_bytes(size_t n);
  // Each cuts the term back to its header, then writes the value bytes of
  // its type; the header is left as it is (the caller set the type).
  void set_u64(uint64_t value);
  void set_i64(int64_t value);
  void set_f64(double value);
  void set_bool(bool value);
  // Writes the nanosecond count unchanged (no truncation).
  void set_date(DateTime date);
  void set_bytes(std::span<const uint8_t> bytes);
  void set_text(std::string_view text);
  void set_ip_addr(const Ipv6Address& address);
  // Appends to the value bytes (path writers build JSON terms this way).
  void append_bytes(std::span<const uint8_t> bytes);
  void append_bytes(std::string_view bytes);

  Field field() const;
  // The raw type code of the header (0 for a fresh with_capacity term).
  uint8_t type_code() const { return data_[4]; }
  // The type; REQUIRES a valid code (stops the program otherwise).
  Type typ() const { return value().typ(); }
  // The bytes after the header, as the term dictionaries key them.
  std::span<const uint8_t> serialized_value_bytes() const {
    return std::span(data_).subspan(kHeaderLen);
  }
  // The view from the type code on.
  ValueBytes value() const { return ValueBytes(std::span(data_).subspan(4)); }
  // All of the term's bytes.
  std::span<const uint8_t> serialized_term() const { return data_; }

  // Decoders of the value bytes; nothing when the type differs or the width
  // is wrong.
  std::optional<uint64_t> as_u64() const;
  std::optional<int64_t> as_i64() const;
  std::optional<double> as_f64() const;
  std::optional<bool> as_bool() const;
  std::optional<DateTime> as_date() const;
  std::optional<std::string_view> as_str() const;

  // "Term(field=7, type=Str, \"ab\")".
  std::string debug_string() const;

  // Byte-string order and equality over all the bytes.
  friend std::strong_ordering operator<=>(const Term& a, const Term& b);
  friend bool operator==(const Term&, const Term&) = default;

 private:
  Term() : data_(kHeaderLen, 0) {}

  void write_header(Type type, Field field);
  void set_fixed(uint64_t big_endian_value);

  std::vector<uint8_t> data_;  // header, then value bytes; never shorter than the header
};

}  // namespace skelvan::schema

template <>
struct std::hash<skelvan::schema::Term> {
  size_t operator()(const skelvan::schema::Term& term) const noexcept {
    const auto bytes = term.serialized_term();
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
};

#endif  // SKELVAN_SCHEMA_TERM_H_
