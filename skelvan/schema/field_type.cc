/*
 * Implements the field type as a variant of option structs in which the position of the held
 * alternative tells the kind of field. The factories pick the position, the typed getters read it
 * back, and the property queries switch on the kind and ask the matching options. The lookup
 * tables are indexed by the same number, so the kinds, the alternatives and the tables must keep
 * one order.
 */
#include "skelvan/schema/field_type.h"

#include <fmt/format.h>

namespace skelvan::schema {
namespace {

using Kind = FieldType::Kind;

// Position 6, for example, is 'h', the code of a facet, matching "Facet" at position 6 in the
// names below.
constexpr std::string_view kValueTypeCodes = "suifodhbjp";  // by FieldType::Kind

constexpr std::string_view kKindNames[] = {
    "Str", "U64", "I64", "F64", "Bool", "Date", "Facet", "Bytes", "JsonObject", "IpAddr",
};

}  // namespace

// Unknown bytes are turned away before the cast, so the result is one of the ten listed codes. A
// new type needs its letter here as well as in the table above.
std::optional<Type> type_from_code(uint8_t code) {
  switch (code) {
    case 's': case 'u': case 'i': case 'f': case 'o':
    case 'd': case 'h': case 'b': case 'j': case 'p':
      return static_cast<Type>(code);
    default:
      return std::nullopt;
  }
}

std::string_view debug_name(Type type) {
  switch (type) {
    case Type::kStr: return "Str";
    case Type::kU64: return "U64";
    case Type::kI64: return "I64";
    case Type::kF64: return "F64";
    case Type::kBool: return "Bool";
    case Type::kDate: return "Date";
    case Type::kFacet: return "Facet";
    case Type::kBytes: return "Bytes";
    case Type::kJson: return "Json";
    case Type::kIpAddr: return "IpAddr";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an unchecked
  // byte.
  return "Unknown";
}

FieldType FieldType::str(TextOptions options) {
  return FieldType(Options(std::in_place_index<0>, std::move(options)));
}
// The alternative is chosen by index because positions 1 to 4 all hold NumericOptions, so the type
// alone could not tell an unsigned field from a signed, float or boolean one.
FieldType FieldType::u64(NumericOptions options) {
  return FieldType(Options(std::in_place_index<1>, options));
}
FieldType FieldType::i64(NumericOptions options) {
  return FieldType(Options(std::in_place_index<2>, options));
}
FieldType FieldType::f64(NumericOptions options) {
  return FieldType(Options(std::in_place_index<3>, options));
}
FieldType FieldType::boolean(NumericOptions options) {
  return FieldType(Options(std::in_place_index<4>, options));
}
FieldType FieldType::date(DateOptions options) {
  return FieldType(Options(std::in_place_index<5>, options));
}
FieldType FieldType::facet(FacetOptions options) {
  return FieldType(Options(std::in_place_index<6>, options));
}
FieldType FieldType::bytes(BytesOptions options) {
  return FieldType(Options(std::in_place_index<7>, options));
}
FieldType FieldType::json_object(JsonObjectOptions options) {
  return FieldType(Options(std::in_place_index<8>, std::move(options)));
}
FieldType FieldType::ip_addr(IpAddrOptions options) {
  return FieldType(Options(std::in_place_index<9>, options));
}

// Like the other typed getters, this gives null when the field is of another kind, and otherwise a
// pointer into this object that must not outlive it.
const TextOptions* FieldType::text_options() const { return std::get_if<0>(&options_); }

// The four numeric kinds share an option type but not a position, so each needs its own lookup.
// Dates are not numeric here and give null.
const NumericOptions* FieldType::numeric_options() const {
  switch (kind()) {
    case Kind::kU64: return std::get_if<1>(&options_);
    case Kind::kI64: return std::get_if<2>(&options_);
    case Kind::kF64: return std::get_if<3>(&options_);
    case Kind::kBool: return std::get_if<4>(&options_);
    default: return nullptr;
  }
}

const DateOptions* FieldType::date_options() const { return std::get_if<5>(&options_); }
const FacetOptions* FieldType::facet_options() const { return std::get_if<6>(&options_); }
const BytesOptions* FieldType::bytes_options() const { return std::get_if<7>(&options_); }
const JsonObjectOptions* FieldType::json_object_options() const {
  return std::get_if<8>(&options_);
}
const IpAddrOptions* FieldType::ip_addr_options() const { return std::get_if<9>(&options_); }

Type FieldType::value_type() const {
  return static_cast<Type>(kValueTypeCodes[static_cast<size_t>(kind())]);
}

// Text and JSON fields are indexed when they carry indexing options at all, and facets are indexed
// whatever their options say. The default branch is for the four numeric kinds only: a new kind
// without its own case would dereference a null pointer there, as in the queries below.
bool FieldType::is_indexed() const {
  switch (kind()) {
    case Kind::kStr: return text_options()->indexing.has_value();
    case Kind::kJsonObject: return json_object_options()->indexing.has_value();
    case Kind::kFacet: return true;
    case Kind::kDate: return date_options()->indexed;
    case Kind::kBytes: return bytes_options()->indexed;
    case Kind::kIpAddr: return ip_addr_options()->indexed;
    default: return numeric_options()->indexed;
  }
}

bool FieldType::is_stored() const {
  switch (kind()) {
    case Kind::kStr: return text_options()->stored;
    case Kind::kJsonObject: return json_object_options()->stored;
    case Kind::kFacet: return facet_options()->stored;
    case Kind::kDate: return date_options()->stored;
    case Kind::kBytes: return bytes_options()->stored;
    case Kind::kIpAddr: return ip_addr_options()->stored;
    default: return numeric_options()->stored;
  }
}

// Facets are fast regardless of options, whereas being stored remains a choice for them.
bool FieldType::is_fast() const {
  switch (kind()) {
    case Kind::kStr: return text_options()->fast.is_fast();
    case Kind::kJsonObject: return json_object_options()->fast.is_fast();
    case Kind::kFacet: return true;
    case Kind::kDate: return date_options()->fast;
    case Kind::kBytes: return bytes_options()->fast;
    case Kind::kIpAddr: return ip_addr_options()->fast;
    default: return numeric_options()->fast;
  }
}

// Fieldnorms count only for an indexed field: options with fieldnorms set but indexed unset answer
// false. JSON and facet fields never have them.
bool FieldType::has_fieldnorms() const {
  switch (kind()) {
    case Kind::kStr: {
      const auto& indexing = text_options()->indexing;
      return indexing.has_value() && indexing->fieldnorms;
    }
    case Kind::kJsonObject:
    case Kind::kFacet: return false;
    case Kind::kDate: return date_options()->indexed && date_options()->fieldnorms;
    case Kind::kBytes: return bytes_options()->indexed && bytes_options()->fieldnorms;
    case Kind::kIpAddr: return ip_addr_options()->indexed && ip_addr_options()->fieldnorms;
    default: return numeric_options()->indexed && numeric_options()->fieldnorms;
  }
}

std::optional<IndexRecordOption> FieldType::index_record_option() const {
  // This early return is also what makes it valid to dereference the optional indexing options
  // below.
  if (!is_indexed()) return std::nullopt;
  switch (kind()) {
    case Kind::kStr: return text_options()->indexing->record;
    case Kind::kJsonObject: return json_object_options()->indexing->record;
    default: return IndexRecordOption::kBasic;
  }
}

std::string_view FieldType::json_type_name() const {
  return kFieldTypeJsonNames[static_cast<size_t>(kind())];
}

std::string FieldType::debug_string() const {
  // Numeric kinds print the same options text, so the kind name in front is what tells U64(...)
  // from I64(...).
  const std::string options = std::visit([](const auto& o) { return o.debug_string(); }, options_);
  return fmt::format("{}({})", kKindNames[static_cast<size_t>(kind())], options);
}

}  // namespace skelvan::schema
