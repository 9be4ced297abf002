// OwnedValue: one value of a document, and BorrowedValue, the view through
// which every document walker (the stored-form writer, the segment writer,
// the fast-field writer, snippets) reads values without copying them.
//
// Values are plain data: a value owns its payload and everything nested in
// it, and copying is a deep copy.
#ifndef SKELVAN_DOCUMENT_VALUE_H_
#define SKELVAN_DOCUMENT_VALUE_H_

#include <concepts>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "skelvan/common/date_time.h"
#include "skelvan/error/deserialize_error.h"
#include "skelvan/json/json_value.h"
#include "skelvan/schema/facet.h"
#include "skelvan/schema/ip_address.h"
#include "skelvan/tokenizer/pre_tokenized_string.h"

namespace skelvan::document {

using common::DateTime;
using schema::Facet;
using schema::Ipv6Address;
using tokenizer::PreTokenizedString;

class OwnedValue;
class BinaryValueDeserializer;

// One member of an object value.
using ObjectEntry = std::pair<std::string, OwnedValue>;

// A leaf of the borrowed view; the alternatives in this order: Null, Str,
// U64, I64, F64, Date, Facet, Bytes, IpAddr, Bool, PreTokStr. Texts, bytes,
// facets and pre-tokenized strings point into the value they came from.
using BorrowedLeaf = std::variant<std::monostate, std::string_view, uint64_t, int64_t, double,
                                  DateTime, const Facet*, std::span<const uint8_t>, Ipv6Address,
                                  bool, const PreTokenizedString*>;

// The elements of an array value, in order.
using ArrayIter = std::span<const OwnedValue>;
// The entries of an object value, in key order (byte-wise ascending).
using ObjectMapIter = std::span<const ObjectEntry>;

// A value seen without copying: a leaf, an array or an object.
class BorrowedValue {
 public:
  enum class Kind : uint8_t { kLeaf, kArray, kObject };

  explicit BorrowedValue(BorrowedLeaf leaf) : view_(std::move(leaf)) {}
  explicit BorrowedValue(ArrayIter elements) : view_(elements) {}
  explicit BorrowedValue(ObjectMapIter entries) : view_(entries) {}

  Kind kind() const { return static_cast<Kind>(view_.index()); }
  // Each REQUIRES the matching kind.
  const BorrowedLeaf& leaf() const { return std::get<BorrowedLeaf>(view_); }
  ArrayIter array() const { return std::get<ArrayIter>(view_); }
  ObjectMapIter object() const { return std::get<ObjectMapIter>(view_); }

 private:
  std::variant<BorrowedLeaf, ArrayIter, ObjectMapIter> view_;
};

class OwnedValue {
 public:
  // The variants, in their fixed order.
  enum class Kind : uint8_t {
    kNull,
    kStr,
    kPreTokStr,
    kU64,
    kI64,
    kF64,
    kBool,
    kDate,
    kFacet,
    kBytes,
    kArray,
    kObject,
    kIpAddr,
  };

  using Array = std::vector<OwnedValue>;
  // Entries sorted by key, byte-wise ascending, keys unique.
  using Object = std::vector<ObjectEntry>;

  // Null.
  OwnedValue() = default;

  static OwnedValue str(std::string text) {
    return OwnedValue(Data(std::in_place_index<1>, std::move(text)));
  }
  static OwnedValue pre_tok_str(PreTokenizedString value) {
    return OwnedValue(Data(std::in_place_index<2>, std::move(value)));
  }
  static OwnedValue u64(uint64_t value) { return OwnedValue(Data(std::in_place_index<3>, value)); }
  static OwnedValue i64(int64_t value) { return OwnedValue(Data(std::in_place_index<4>, value)); }
  static OwnedValue f64(double value) { return OwnedValue(Data(std::in_place_index<5>, value)); }
  static OwnedValue boolean(bool value) { return OwnedValue(Data(std::in_place_index<6>, value)); }
  static OwnedValue date(DateTime value) { return OwnedValue(Data(std::in_place_index<7>, value)); }
  static OwnedValue facet(Facet value) {
    return OwnedValue(Data(std::in_place_index<8>, std::move(value)));
  }
  static OwnedValue bytes(std::vector<uint8_t> value) {
    return OwnedValue(Data(std::in_place_index<9>, std::move(value)));
  }
  static OwnedValue array(Array elements) {
    return OwnedValue(Data(std::in_place_index<10>, std::move(elements)));
  }
  // An object of `entries` in any order: they are sorted by key, and of
  // entries sharing a key only the last one given is kept.
  static OwnedValue object(std::vector<ObjectEntry> entries);
  static OwnedValue ip_addr(const Ipv6Address& address) {
    return OwnedValue(Data(std::in_place_index<12>, address));
  }

  // The conversion of a parsed JSON value:
  //   null -> Null, true/false -> Bool;
  //   an integer that fits i64 -> I64, one from 2^63 to 2^64 - 1 -> U64,
  //   any other number -> F64 (so 5 is I64 and 1.0 is F64);
  //   a non-empty string starting with an ASCII digit that reads whole as an
  //   RFC 3339 date-time with offset, at an instant a DateTime holds -> Date
  //   (that instant in UTC); any other string -> Str;
  //   array -> Array of the converted elements;
  //   object -> Object (a repeated key keeps its last value).
  static OwnedValue from_json(const json::JsonValue& value);
  // The conversion of an object's members, as for an object above.
  static OwnedValue from_json_object(std::span<const json::JsonMember> members);

  // Reads one value of the stored form through `deserializer` (see
  // binary_deserializer.h); the first error ends the read.
  static std::expected<OwnedValue, DeserializeError> deserialize(
      BinaryValueDeserializer& deserializer);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }

  // The payload of each variant. REQUIRES: kind() is that variant.
  const std::string& as_str() const { return std::get<1>(data_); }

  // The text of a Str value moved out, the value left holding an empty
  // text; an empty string for any other kind.
  std::string release_str() {
    std::string* text = std::get_if<1>(&data_);
    return text == nullptr ? std::string() : std::move(*text);
  }
  const PreTokenizedString& as_pre_tok_str() const { return std::get<2>(data_); }
  uint64_t as_u64() const { return std::get<3>(data_); }
  int64_t as_i64() const { return std::get<4>(data_); }
  double as_f64() const { return std::get<5>(data_); }
  bool as_bool() const { return std::get<6>(data_); }
  DateTime as_date() const { return std::get<7>(data_); }
  const Facet& as_facet() const { return std::get<8>(data_); }
  const std::vector<uint8_t>& as_bytes() const { return std::get<9>(data_); }
  const Array& as_array() const { return std::get<10>(data_); }
  const Object& as_object() const { return std::get<11>(data_); }
  const Ipv6Address& as_ip_addr() const { return std::get<12>(data_); }

  // The view of this value; it borrows from the value.
  BorrowedValue as_value() const;

  // The variant's name, then the payload's debug form in parentheses (not
  // for Null): Str("hi"), U64(5), F64(1.5), Date(2024-01-02T02:04:05Z),
  // Facet(Facet(/a/b)), Bytes([1, 2]), Array([I64(1), Null]),
  // Object({"a": Bool(true)}), IpAddr(::ffff:1.2.3.4).
  std::string debug_string() const;

  // Deep equality, variant and payload (floats compare as doubles).
  friend bool operator==(const OwnedValue&, const OwnedValue&) = default;

 private:
  using Data =
      std::variant<std::monostate, std::string, PreTokenizedString, uint64_t, int64_t, double, bool,
                   DateTime, Facet, std::vector<uint8_t>, Array, Object, Ipv6Address>;

  explicit OwnedValue(Data data) : data_(std::move(data)) {}

  Data data_;  // alternative i is the payload of Kind i
};

// The view of a value, through its as_value (the value interface every
// document walker reads through).
template <class V>
concept Value = requires(const V& value) {
  { value.as_value() } -> std::same_as<BorrowedValue>;
};

}  // namespace skelvan::document

#endif  // SKELVAN_DOCUMENT_VALUE_H_
