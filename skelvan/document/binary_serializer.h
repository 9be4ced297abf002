// The stored form of a document, as the document store keeps it, and its
// writer. The reader is binary_deserializer.h.
//
// One document:
//   VInt n                       the number of stored values that follow
//   n times:
//     u32 little-endian          the field id
//     value                      a type code byte, then its payload
//
// Only values of stored fields are written, in document order (a field with
// several values is written several times); a document without stored
// values is the single byte 80 (VInt 0).
//
// One value (fixed-width numbers little-endian):
//   code  value         payload
//    0    Str           VInt byte length, UTF-8 bytes
//    1    U64           8 bytes
//    2    I64           8 bytes, two's complement
//    3    Facet         VInt byte length, the encoded facet
//    4    Bytes         VInt length, the bytes
//    5    Date          8 bytes, signed microseconds since the epoch
//                       (nanoseconds / 1000, truncated toward zero)
//    6    F64           8 bytes, f64_to_u64 of the value (order_preserving.h)
//    7    extended      one more code byte; 0 is PreTokStr: VInt length,
//                       then the compact JSON of the PreTokenizedString
//    8    JSON object   the JSON text of one object, no length (an old form,
//                       read only, never written)
//    9    Bool          1 byte, 0 or 1
//   10    IpAddr        16 bytes, the octets in reverse order (the address as
//                       a big-endian u128, written little-endian)
//   11    Null          nothing
//   12    Array         VInt n, then n values
//   13    Object        VInt 2 x entries, then per entry in key order the key
//                       as a Str value (code 0) and the value
//
// Examples: U64 1 is 01 01 00 00 00 00 00 00 00; Bool true is 09 01; an
// empty array is 0c 80; {a: true} is 0d 82 00 81 61 09 01.
//
// A PreTokStr at the top level of a document is written as a plain Str of
// its text (its tokens are dropped); inside an array or an object it keeps
// its tokens. Values are nested at most kMaxValueNesting arrays and objects
// deep, and every text, object key and facet must be valid UTF-8, so that
// every document written can be read back.
#ifndef SKELVAN_DOCUMENT_BINARY_SERIALIZER_H_
#define SKELVAN_DOCUMENT_BINARY_SERIALIZER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/common/vint.h"
#include "skelvan/document/document.h"
#include "skelvan/document/value.h"
#include "skelvan/schema/schema.h"

namespace skelvan::document {

// The type codes of the stored form.
namespace value_code {
inline constexpr uint8_t kText = 0;
inline constexpr uint8_t kU64 = 1;
inline constexpr uint8_t kI64 = 2;
inline constexpr uint8_t kFacet = 3;
inline constexpr uint8_t kBytes = 4;
inline constexpr uint8_t kDate = 5;
inline constexpr uint8_t kF64 = 6;
inline constexpr uint8_t kExtended = 7;
inline constexpr uint8_t kJsonObject = 8;
inline constexpr uint8_t kBool = 9;
inline constexpr uint8_t kIpAddr = 10;
inline constexpr uint8_t kNull = 11;
inline constexpr uint8_t kArray = 12;
inline constexpr uint8_t kObject = 13;
// The extended code after kExtended.
inline constexpr uint8_t kPreTokStr = 0;
}  // namespace value_code

// The deepest nesting of arrays and objects in a stored value (a top-level
// array is at depth 1). Writing refuses deeper values; reading refuses them
// as corrupt, so damaged bytes cannot recurse without bound.
inline constexpr size_t kMaxValueNesting = 256;

// The error of a writer whose entries did not match the count it announced:
// "Unexpected number of entries written to serializer, expected {} entries,
// got {} entries" (kind other).
IoError unexpected_entry_count_error(uint64_t expected, uint64_t written);

// The error of a text, object key or facet that is not valid UTF-8, which
// the reader would refuse (kind invalid input); it names `field_name` when
// one is given.
IoError text_not_utf8_error(std::string_view field_name);

// Writes values at the end of a byte vector.
class BinaryValueSerializer {
 public:
  // REQUIRES: `out` outlives the serializer. `field_name`, when given, is
  // the field whose value is written, for the errors.
  explicit BinaryValueSerializer(std::vector<uint8_t>& out, std::string_view field_name = {})
      : out_(&out), field_name_(field_name) {}

  // Appends the code and payload of `value`; arrays and objects recurse.
  // Fails with "Failed to dump PreTokenizedString to json." when a nested
  // pre-tokenized string has text that is not UTF-8, with
  // text_not_utf8_error for any other text, key or facet that is not, or
  // (kind invalid input) for a value nested deeper than kMaxValueNesting;
  // bytes appended before a failure stay appended.
  IoResult<void> serialize_value(const BorrowedValue& value);

  // Appends a Str value (code 0, length, bytes); text_not_utf8_error when
  // `text` is not valid UTF-8.
  IoResult<void> serialize_text(std::string_view text);

 private:
  friend class BinaryObjectSerializer;

  IoResult<void> serialize_array(ArrayIter elements);
  IoResult<void> serialize_object(ObjectMapIter entries);
  IoResult<void> serialize_pre_tok_str(const PreTokenizedString& value);
  IoResult<void> serialize_leaf(const BorrowedLeaf& leaf);

  void put_u8(uint8_t b) { out_->push_back(b); }
  void put_u64(uint64_t v) {
    const size_t at = out_->size();
    out_->resize(at + 8);
    common::store_le(v, out_->data() + at);
  }
  void put_vint(uint64_t v) { common::VInt::serialize_into_vec(v, *out_); }
  void put_bytes(const void* data, size_t n);

  std::vector<uint8_t>* out_;    // where values are appended
  std::string_view field_name_;  // the field being written, for errors; may be empty
  size_t depth_ = 0;             // arrays and objects open around the current value
};

// Writes one object value: the code and the doubled entry count first, then
// each entry, then end() checks the count.
class BinaryObjectSerializer {
 public:
  // Appends code 13 and VInt 2 x `num_entries`.
  BinaryObjectSerializer(BinaryValueSerializer& values, uint64_t num_entries);

  // Appends `key` as a Str value, then `value`.
  IoResult<void> serialize_entry(std::string_view key, const BorrowedValue& value);
  // Fails with unexpected_entry_count_error when the keys and values written
  // (one each per entry) are not the announced count.
  IoResult<void> end();

 private:
  BinaryValueSerializer* values_;  // the writer of keys and values
  uint64_t announced_;             // 2 x entries, as written
  uint64_t written_ = 0;           // keys and values written so far
};

// Writes whole documents at the end of a byte vector (the document store's
// current block).
class BinaryDocumentSerializer {
 public:
  // REQUIRES: `schema` and `out` outlive the serializer.
  BinaryDocumentSerializer(const schema::Schema& schema, std::vector<uint8_t>& out)
      : schema_(&schema), out_(&out) {}

  // Appends the stored form of `doc`: its values of stored fields, in
  // document order. REQUIRES: every field of `doc` belongs to the schema.
  // Fails as BinaryValueSerializer::serialize_value does (a text that is not
  // UTF-8 naming its field), or with unexpected_entry_count_error when the
  // document's values changed between counting and writing them. A document
  // that fails leaves `out` as it was.
  template <Document D>
  IoResult<void> serialize_doc(const D& doc);

 private:
  bool is_stored(Field field) const { return schema_->entry(field).is_stored(); }
  IoResult<void> serialize_field_value(Field field, const BorrowedValue& value);

  const schema::Schema* schema_;  // decides which fields are stored
  std::vector<uint8_t>* out_;     // where documents are appended
};

template <Document D>
IoResult<void> BinaryDocumentSerializer::serialize_doc(const D& doc) {
  const size_t start = out_->size();
  const auto fail = [&](IoError error) -> IoResult<void> {
    out_->resize(start);
    return std::unexpected(std::move(error));
  };
  uint64_t expected = 0;
  for (const auto& field_value : doc.field_values()) {
    if (is_stored(field_value.field())) ++expected;
  }
  common::VInt::serialize_into_vec(expected, *out_);
  uint64_t written = 0;
  for (const auto& field_value : doc.field_values()) {
    if (!is_stored(field_value.field())) continue;
    if (auto done = serialize_field_value(field_value.field(), field_value.value().as_value());
        !done) {
      return fail(std::move(done.error()));
    }
    ++written;
  }
  if (written != expected) return fail(unexpected_entry_count_error(expected, written));
  return {};
}

}  // namespace skelvan::document

#endif  // SKELVAN_DOCUMENT_BINARY_SERIALIZER_H_
