// FieldEntry: one field of a schema, its name and its type with options.
#ifndef SKELVAN_SCHEMA_FIELD_ENTRY_H_
#define SKELVAN_SCHEMA_FIELD_ENTRY_H_

#include <optional>
#include <string>
#include <string_view>

#include "skelvan/schema/field_type.h"

namespace skelvan::schema {

// A valid field name is not empty and does not begin with '-'; nothing else
// is checked (dots, spaces and backslashes are allowed).
bool is_valid_field_name(std::string_view name);

class FieldEntry {
 public:
  // An entry taken as given, without the name check; the schema reader makes
  // its entries this way.
  FieldEntry(std::string name, FieldType field_type)
      : name_(std::move(name)), field_type_(std::move(field_type)) {}

  // Entries of each type. REQUIRES: is_valid_field_name(name); an invalid
  // name stops the program.
  static FieldEntry new_text(std::string_view name, TextOptions options);
  static FieldEntry new_u64(std::string_view name, NumericOptions options);
  static FieldEntry new_i64(std::string_view name, NumericOptions options);
  static FieldEntry new_f64(std::string_view name, NumericOptions options);
  static FieldEntry new_bool(std::string_view name, NumericOptions options);
  static FieldEntry new_date(std::string_view name, DateOptions options);
  static FieldEntry new_facet(std::string_view name, FacetOptions options);
  static FieldEntry new_bytes(std::string_view name, BytesOptions options);
  static FieldEntry new_json(std::string_view name, JsonObjectOptions options);
  static FieldEntry new_ip_addr(std::string_view name, IpAddrOptions options);

  const std::string& name() const { return name_; }
  const FieldType& field_type() const { return field_type_; }

  // The properties of the field type (see FieldType).
  bool is_indexed() const { return field_type_.is_indexed(); }
  bool is_stored() const { return field_type_.is_stored(); }
  bool is_fast() const { return field_type_.is_fast(); }
  bool has_fieldnorms() const { return field_type_.has_fieldnorms(); }

  // FieldEntry { name: "hash", field_type: Str(TextOptions { ... }) }.
  std::string debug_string() const;

  friend bool operator==(const FieldEntry&, const FieldEntry&) = default;

 private:
  std::string name_;
  FieldType field_type_;
};

}  // namespace skelvan::schema

#endif  // SKELVAN_SCHEMA_FIELD_ENTRY_H_
