/*
 * Writes terms into one byte vector and reads them back: a five-byte header of field id and type
 * code, then the value bytes. The from_* makers write the header and then the value, while the
 * set_* methods replace the value and leave the type code alone, so a caller reusing a term sets
 * the header first with clear_with_field_and_type. Numbers, bools and dates all pass through
 * set_fixed as an eight-byte image, and the as_* readers check the type code and the bytes before
 * decoding. ValueBytes views the same bytes from the type code on and calls itself for the value
 * inside a JSON term.
 */
#include "skelvan/schema/term.h"

#include <algorithm>

#include <fmt/format.h>

#include "skelvan/common/debug_text.h"
#include "skelvan/common/order_preserving.h"
#include "skelvan/common/utf8.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::schema {
namespace {

// Readers take the first 0 byte as the end of a JSON path, so a path cannot hold one itself.
constexpr uint8_t kEndOfPath = 0;
// Stands between path segments: a, 1, b is printed as a.b.
constexpr uint8_t kPathSeparator = 1;

// The most significant byte goes first, so byte order is numeric order: 255 ends in 00 FF and 256
// in 01 00, and 255 sorts first.
void append_u64(std::vector<uint8_t>& out, uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Undoes append_u64. Any length other than eight gives nothing, which is how the readers below
// turn down a cut or overlong value.
std::optional<uint64_t> read_u64(std::span<const uint8_t> bytes) {
  if (bytes.size() != 8) return std::nullopt;
  uint64_t value = 0;
  for (const uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

Type checked_type(uint8_t code) {
  const std::optional<Type> type = type_from_code(code);
  SKELVAN_CHECK(type.has_value(), "The term has an invalid type code");
  return *type;
}

// Makes a view, not a copy: it lasts only as long as the bytes do, and as_str passes such a view
// of the term on to its caller.
std::string_view as_chars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The debug form of a value of a non-JSON type; empty when it does not decode.
std::string value_debug(Type type, std::span<const uint8_t> bytes) {
  switch (type) {
    case Type::kStr:
      if (!common::is_valid_utf8(bytes)) return {};
      return debug_quoted(as_chars(bytes));
    case Type::kU64:
      if (const auto v = read_u64(bytes)) return fmt::format("{}", *v);
      return {};
    case Type::kI64:
      if (const auto v = read_u64(bytes)) return fmt::format("{}", u64_to_i64(*v));
      return {};
    case Type::kF64:
      if (const auto v = read_u64(bytes)) return debug_f64(u64_to_f64(*v));
      return {};
    case Type::kBool:
      if (const auto v = read_u64(bytes)) return *v != 0 ? "true" : "false";
      return {};
    case Type::kDate:
      if (const auto v = read_u64(bytes)) {
        return DateTime::from_timestamp_nanos(u64_to_i64(*v)).debug_string();
      }
      return {};
    case Type::kFacet:
      if (!common::is_valid_utf8(bytes)) return {};
      return Facet::from_encoded(std::string(as_chars(bytes))).debug_string();
    case Type::kBytes: {
      std::string out = "[";
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(bytes[i]);
      }
      return out + "]";
    }
    case Type::kIpAddr: {
      // The copy below fills a 16-octet address, so a longer value would overrun it and a shorter
      // one would leave octets unset.
      if (bytes.size() != 16) return {};
      Ipv6Address address;
      std::copy(bytes.begin(), bytes.end(), address.begin());
      return ip_address_text(address);
    }
    // debug_string takes JSON apart itself before it calls this function, so this case only
    // completes the switch.
    case Type::kJson: break;
  }
  return {};
}

}  // namespace

// ValueBytes

Type ValueBytes::typ() const { return checked_type(type_code()); }

std::optional<Type> ValueBytes::json_path_type() const {
  if (typ() != Type::kJson) return std::nullopt;
  const auto value = value_bytes();
  const auto end_of_path = std::find(value.begin(), value.end(), kEndOfPath);
  // A missing 0 byte must be ruled out first, since stepping past end() is undefined. For the
  // bytes a, 0, s the 0 is at index 1 and the code read is s.
  if (end_of_path == value.end() || end_of_path + 1 == value.end()) return std::nullopt;
  return checked_type(*(end_of_path + 1));
}

// The value bytes a, 1, b, 0, o and a u64 of 1 print as "type=Json, path=a.b, type=Bool, true".
// The recursion ends because each inner view lacks at least the outer code and the 0 byte.
std::string ValueBytes::debug_string() const {
  const Type type = typ();
  std::string out = fmt::format("type={}, ", debug_name(type));
  if (type != Type::kJson) return out + value_debug(type, value_bytes());
  const auto value = value_bytes();
  const auto end_of_path = std::find(value.begin(), value.end(), kEndOfPath);
  if (end_of_path == value.end()) return out;
  std::string path(as_chars(std::span(value.begin(), end_of_path)));
  std::replace(path.begin(), path.end(), static_cast<char>(kPathSeparator), '.');
  out += fmt::format("path={}, ", path);
  const auto inner = std::span(end_of_path + 1, value.end());
  // ValueBytes needs at least a type code, so a path with nothing behind it stops here.
  if (inner.empty()) return out;
  return out + ValueBytes(inner).debug_string();
}

// Term

Term Term::with_capacity(size_t value_capacity) {
  Term term;
  // Reserving leaves the size at the five header bytes; values of up to value_capacity bytes then
  // fit without reallocation.
  term.data_.reserve(kHeaderLen + value_capacity);
  return term;
}

Term Term::with_type_and_field(Type type, Field field) {
  Term term;
  term.write_header(type, field);
  return term;
}

Term Term::from_field_text(Field field, std::string_view text) {
  Term term = with_type_and_field(Type::kStr, field);
  term.set_text(text);
  return term;
}

Term Term::from_field_u64(Field field, uint64_t value) {
  Term term = with_type_and_field(Type::kU64, field);
  term.set_u64(value);
  return term;
}

Term Term::from_field_i64(Field field, int64_t value) {
  Term term = with_type_and_field(Type::kI64, field);
  term.set_i64(value);
  return term;
}

Term Term::from_field_f64(Field field, double value) {
  Term term = with_type_and_field(Type::kF64, field);
  term.set_f64(value);
  return term;
}

Term Term::from_field_bool(Field field, bool value) {
  Term term = with_type_and_field(Type::kBool, field);
  term.set_bool(value);
  return term;
}

Term Term::from_field_date(Field field, DateTime date) {
  Term term = with_type_and_field(Type::kDate, field);
  // Truncation happens here and not in set_date, so a caller who fills a date term with set_date
  // must truncate it first to match: 1.9 s becomes 1,000,000,000 ns.
  term.set_date(date.truncate(common::DateTimePrecision::kSeconds));
  return term;
}

Term Term::from_field_ip_addr(Field field, const Ipv6Address& address) {
  Term term = with_type_and_field(Type::kIpAddr, field);
  term.set_ip_addr(address);
  return term;
}

Term Term::from_facet(Field field, const Facet& facet) {
  Term term = with_type_and_field(Type::kFacet, field);
  term.append_bytes(facet.encoded_str());
  return term;
}

// The payload is not checked against the type; the caller supplies the layout. Two bytes under
// kU64 make a term for which as_u64 returns nothing.
Term Term::with_bytes_and_field_and_payload(Type type, Field field,
                                            std::span<const uint8_t> payload) {
  Term term = with_type_and_field(type, field);
  term.append_bytes(payload);
  return term;
}

// Writes by index, so data_ must already hold five bytes; value bytes stay as they are. The id is
// big-endian to make fields sort by number: 7 gives 0, 0, 0, 7 and 256 gives 0, 0, 1, 0.
void Term::write_header(Type type, Field field) {
  const uint32_t id = field.field_id();
  data_[0] = static_cast<uint8_t>(id >> 24);
  data_[1] = static_cast<uint8_t>(id >> 16);
  data_[2] = static_cast<uint8_t>(id >> 8);
  data_[3] = static_cast<uint8_t>(id);
  data_[4] = schema::type_code(type);
}

void Term::clear_with_field_and_type(Type type, Field field) {
  SKELVAN_CHECK(data_.size() >= kHeaderLen, "a term is never shorter than its header");
  // Shrinking a vector keeps its capacity, so one term can be refilled many times without new
  // allocations.
  data_.resize(kHeaderLen);
  write_header(type, field);
}

void Term::truncate_value_bytes(size_t n) {
  // Without the test, resize would pad a shorter term with 0 bytes.
  if (data_.size() > kHeaderLen + n) data_.resize(kHeaderLen + n);
}

void Term::set_fixed(uint64_t value) {
  // Cutting first makes the new value replace the old one; the term is then always 13 bytes long.
  data_.resize(kHeaderLen);
  append_u64(data_, value);
}

void Term::set_u64(uint64_t value) { set_fixed(value); }
// The image has the top bit inverted, so negatives sort first: -1 becomes 7F FF and so on, 0
// becomes 80 00 and so on.
void Term::set_i64(int64_t value) { set_fixed(i64_to_u64(value)); }
void Term::set_f64(double value) { set_fixed(f64_to_u64(value)); }
// A bool takes the full eight bytes, so read_u64 reads it back like a number.
void Term::set_bool(bool value) { set_fixed(value ? 1 : 0); }
void Term::set_date(DateTime date) { set_i64(date.into_timestamp_nanos()); }

void Term::set_bytes(std::span<const uint8_t> bytes) {
  data_.resize(kHeaderLen);
  append_bytes(bytes);
}

void Term::set_text(std::string_view text) {
  data_.resize(kHeaderLen);
  append_bytes(text);
}

void Term::set_ip_addr(const Ipv6Address& address) { set_bytes(address); }

// The bytes must come from outside this term, as vector::insert does not accept a range of the
// vector itself.
void Term::append_bytes(std::span<const uint8_t> bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
}

void Term::append_bytes(std::string_view bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
}

Field Term::field() const {
  // Each byte is widened to 32 unsigned bits before the shift; a plain uint8_t would become an
  // int, and 0x80 or more shifted by 24 would reach its sign bit.
  return Field(static_cast<uint32_t>(data_[0]) << 24 | static_cast<uint32_t>(data_[1]) << 16 |
               static_cast<uint32_t>(data_[2]) << 8 | static_cast<uint32_t>(data_[3]));
}

std::optional<uint64_t> Term::as_u64() const {
  // The width alone cannot tell the types apart, since i64, f64, bool and date values are eight
  // bytes too.
  if (type_code() != schema::type_code(Type::kU64)) return std::nullopt;
  return read_u64(serialized_value_bytes());
}

std::optional<int64_t> Term::as_i64() const {
  if (type_code() != schema::type_code(Type::kI64)) return std::nullopt;
  const auto image = read_u64(serialized_value_bytes());
  if (!image) return std::nullopt;
  return u64_to_i64(*image);
}

std::optional<double> Term::as_f64() const {
  if (type_code() != schema::type_code(Type::kF64)) return std::nullopt;
  const auto image = read_u64(serialized_value_bytes());
  if (!image) return std::nullopt;
  return u64_to_f64(*image);
}

std::optional<bool> Term::as_bool() const {
  if (type_code() != schema::type_code(Type::kBool)) return std::nullopt;
  const auto image = read_u64(serialized_value_bytes());
  if (!image) return std::nullopt;
  return *image != 0;
}

std::optional<DateTime> Term::as_date() const {
  if (type_code() != schema::type_code(Type::kDate)) return std::nullopt;
  const auto image = read_u64(serialized_value_bytes());
  if (!image) return std::nullopt;
  return DateTime::from_timestamp_nanos(u64_to_i64(*image));
}

// The result points into the term, so changing or destroying the term can invalidate it.
std::optional<std::string_view> Term::as_str() const {
  if (type_code() != schema::type_code(Type::kStr)) return std::nullopt;
  const std::string_view text = as_chars(serialized_value_bytes());
  if (!common::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::string Term::debug_string() const {
  return fmt::format("Term(field={}, {})", field().field_id(), value().debug_string());
}

// Bytes compare as unsigned, and a term that is a prefix of another sorts first, so "a" precedes
// "ab". With the header in front, the field decides first, then the type code, then the value.
std::strong_ordering operator<=>(const Term& a, const Term& b) {
  return std::lexicographical_compare_three_way(a.data_.begin(), a.data_.end(), b.data_.begin(),
                                                b.data_.end());
}

}  // namespace skelvan::schema
