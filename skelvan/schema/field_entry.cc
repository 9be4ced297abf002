/*
 * Builds schema field entries, one factory per field type. Each factory wraps its options in the
 * matching field type and passes through one shared name check, so the naming rule lives in a
 * single predicate. Code that calls the constructor directly skips that check.
 */
#include "skelvan/schema/field_entry.h"

#include <fmt/format.h>

#include "skelvan/common/debug_text.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::schema {
namespace {

// A bad name stops the program before an entry exists. The name is quoted in the message so that
// an empty one still shows up.
FieldEntry checked(std::string_view name, FieldType field_type) {
  SKELVAN_CHECK(is_valid_field_name(name),
                fmt::format("Field name must not be empty and must not start with '-': {}",
                            debug_quoted(name)));
  return FieldEntry(std::string(name), std::move(field_type));
}

}  // namespace

// The emptiness test must come first, as it keeps name[0] from being read on an empty view. Only
// the first character counts: "a-b" passes, "-a" does not.
bool is_valid_field_name(std::string_view name) { return !name.empty() && name[0] != '-'; }

FieldEntry FieldEntry::new_text(std::string_view name, TextOptions options) {
  return checked(name, FieldType::str(std::move(options)));
}
FieldEntry FieldEntry::new_u64(std::string_view name, NumericOptions options) {
  return checked(name, FieldType::u64(options));
}
FieldEntry FieldEntry::new_i64(std::string_view name, NumericOptions options) {
  return checked(name, FieldType::i64(options));
}
FieldEntry FieldEntry::new_f64(std::string_view name, NumericOptions options) {
  return checked(name, FieldType::f64(options));
}
FieldEntry FieldEntry::new_bool(std::string_view name, NumericOptions options) {
  return checked(name, FieldType::boolean(options));
}
FieldEntry FieldEntry::new_date(std::string_view name, DateOptions options) {
  return checked(name, FieldType::date(options));
}
FieldEntry FieldEntry::new_facet(std::string_view name, FacetOptions options) {
  return checked(name, FieldType::facet(options));
}
FieldEntry FieldEntry::new_bytes(std::string_view name, BytesOptions options) {
  return checked(name, FieldType::bytes(options));
}
FieldEntry FieldEntry::new_json(std::string_view name, JsonObjectOptions options) {
  return checked(name, FieldType::json_object(std::move(options)));
}
FieldEntry FieldEntry::new_ip_addr(std::string_view name, IpAddrOptions options) {
  return checked(name, FieldType::ip_addr(options));
}

std::string FieldEntry::debug_string() const {
  // The doubled braces are format escapes for single literal ones.
  return fmt::format("FieldEntry {{ name: {}, field_type: {} }}", debug_quoted(name_),
                     field_type_.debug_string());
}

}  // namespace skelvan::schema
