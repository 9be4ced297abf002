// Type, the one-byte value-type codes written inside terms, and FieldType,
// a field's type together with its options.
#ifndef SKELVAN_SCHEMA_FIELD_TYPE_H_
#define SKELVAN_SCHEMA_FIELD_TYPE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "skelvan/schema/date_options.h"
#include "skelvan/schema/index_record_option.h"
#include "skelvan/schema/json_object_options.h"
#include "skelvan/schema/numeric_options.h"
#include "skelvan/schema/text_options.h"

namespace skelvan::schema {

// The value type of a field or a typed value. The codes are part of the
// index format: they are written inside terms.
enum class Type : uint8_t {
  kStr = 's',
  kU64 = 'u',
  kI64 = 'i',
  kF64 = 'f',
  kBool = 'o',
  kDate = 'd',
  kFacet = 'h',
  kBytes = 'b',
  kJson = 'j',
  kIpAddr = 'p',
};

// The type whose code is `code`, or nothing: no other byte is a code.
std::optional<Type> type_from_code(uint8_t code);
inline uint8_t type_code(Type type) { return static_cast<uint8_t>(type); }
// "Str", "U64", "I64", "F64", "Bool", "Date", "Facet", "Bytes", "Json", "IpAddr".
std::string_view debug_name(Type type);

class FieldType {
 public:
  // The variants, in their fixed order.
  enum class Kind : uint8_t {
    kStr,
    kU64,
    kI64,
    kF64,
    kBool,
    kDate,
    kFacet,
    kBytes,
    kJsonObject,
    kIpAddr,
  };

  static FieldType str(TextOptions options);
  static FieldType u64(NumericOptions options);
  static FieldType i64(NumericOptions options);
  static FieldType f64(NumericOptions options);
  static FieldType boolean(NumericOptions options);
  static FieldType date(DateOptions options);
  static FieldType facet(FacetOptions options);
  static FieldType bytes(BytesOptions options);
  static FieldType json_object(JsonObjectOptions options);
  static FieldType ip_addr(IpAddrOptions options);

  Kind kind() const { return static_cast<Kind>(options_.index()); }

  // The options of each kind, or null for a field of another kind;
  // numeric_options() serves U64, I64, F64 and Bool.
  const TextOptions* text_options() const;
  const NumericOptions* numeric_options() const;
  const DateOptions* date_options() const;
  const FacetOptions* facet_options() const;
  const BytesOptions* bytes_options() const;
  const JsonObjectOptions* json_object_options() const;
  const IpAddrOptions* ip_addr_options() const;

  // The value type: Str s, U64 u, I64 i, F64 f, Bool o, Date d, Facet h,
  // Bytes b, JsonObject j, IpAddr p.
  Type value_type() const;
  // Text and JSON: indexing present; facets: always; others: `indexed`.
  bool is_indexed() const;
  bool is_stored() const;
  // Text and JSON: fast counts as fast; facets: always; others: `fast`.
  bool is_fast() const;
  // Text: indexing present with its fieldnorms; facets and JSON: never;
  // others: `indexed` and `fieldnorms`.
  bool has_fieldnorms() const;
  // Nothing for a field that is not indexed; the record of the indexing for
  // text and JSON fields; Basic for every other indexed field.
  std::optional<IndexRecordOption> index_record_option() const;

  // The name in the schema's JSON form: "text", "u64", "i64", "f64", "bool",
  // "date", "facet", "bytes", "json_object", "ip_addr".
  std::string_view json_type_name() const;
  // The variant's name around its options: Str(TextOptions { ... }).
  std::string debug_string() const;

  // The same variant with equal options.
  friend bool operator==(const FieldType&, const FieldType&) = default;

 private:
  using Options = std::variant<TextOptions, NumericOptions, NumericOptions, NumericOptions,
                               NumericOptions, DateOptions, FacetOptions, BytesOptions,
                               JsonObjectOptions, IpAddrOptions>;

  explicit FieldType(Options options) : options_(std::move(options)) {}

  Options options_;  // alternative i is the options of Kind i
};

// The JSON type names in FieldType::Kind order.
inline constexpr std::string_view kFieldTypeJsonNames[] = {
    "text", "u64", "i64", "f64", "bool", "date", "facet", "bytes", "json_object", "ip_addr",
};

}  // namespace skelvan::schema

#endif  // SKELVAN_SCHEMA_FIELD_TYPE_H_
