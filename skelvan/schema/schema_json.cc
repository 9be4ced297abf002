/*
 * Turns schema entries into ordered JSON and reads them back. Writing walks the entries and picks
 * the options members by field type. Reading parses the text, checks that it is an array, and
 * handles each element in two stages: the entry's name, type and a pointer to its options are
 * collected first, then the type chooses the reader for the options. Those readers pair a constant
 * member table with a callback that receives the member's position, so a table and its callback
 * must change together. Failures return as the error half of a JsonResult, and the first one ends
 * the read.
 */
#include "skelvan/schema/schema_json.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "skelvan/json/date_time_precision_json.h"

namespace skelvan::schema {
namespace {

using json::JsonResult;
using json::JsonValue;
using json::RecordMember;
using json::RecordShape;
using ordered_json = nlohmann::ordered_json;

// Writing.

ordered_json indexing_to_json(const TextFieldIndexing& indexing) {
  ordered_json out = ordered_json::object();
  out["record"] = json_name(indexing.record);
  out["fieldnorms"] = indexing.fieldnorms;
  out["tokenizer"] = indexing.tokenizer.name();
  return out;
}

ordered_json fast_to_json(const FastFieldTextOptions& fast) {
  // Without a tokenizer the value is a bare bool; with one it is an object such as
  // {"with_tokenizer": "lower"}. read_fast tells the two apart by whether the value is a bool.
  if (!fast.has_tokenizer()) return fast.enabled();
  ordered_json out = ordered_json::object();
  out["with_tokenizer"] = fast.tokenizer().name();
  return out;
}

// Tries the accessors in turn and uses the first that returns options. The u64, i64, f64 and bool
// types share the numeric branch, so their objects differ only in the type name written by
// field_entry_to_json. If no accessor matches, the result is an empty object.
ordered_json options_to_json(const FieldType& type) {
  ordered_json out = ordered_json::object();
  if (const TextOptions* o = type.text_options()) {
    if (o->indexing) out["indexing"] = indexing_to_json(*o->indexing);
    out["stored"] = o->stored;
    out["fast"] = fast_to_json(o->fast);
    if (o->coerce) out["coerce"] = true;
  } else if (const NumericOptions* o = type.numeric_options()) {
    out["indexed"] = o->indexed;
    out["fieldnorms"] = o->fieldnorms;
    out["fast"] = o->fast;
    out["stored"] = o->stored;
    if (o->coerce) out["coerce"] = true;
  } else if (const DateOptions* o = type.date_options()) {
    out["indexed"] = o->indexed;
    out["fieldnorms"] = o->fieldnorms;
    out["fast"] = o->fast;
    out["stored"] = o->stored;
    // Written as a name: a numeric precision is accepted only in options that come before "type",
    // and field_entry_to_json writes "type" first.
    out["precision"] = common::date_time_precision_name(o->precision);
  } else if (const FacetOptions* o = type.facet_options()) {
    out["stored"] = o->stored;
  } else if (const BytesOptions* o = type.bytes_options()) {
    out["indexed"] = o->indexed;
    out["fieldnorms"] = o->fieldnorms;
    out["fast"] = o->fast;
    out["stored"] = o->stored;
  } else if (const IpAddrOptions* o = type.ip_addr_options()) {
    // The order here differs from the other types, with "fast" and "stored" ahead of "indexed";
    // kIpAddrMembers repeats it for the array form.
    out["fast"] = o->fast;
    out["stored"] = o->stored;
    out["indexed"] = o->indexed;
    out["fieldnorms"] = o->fieldnorms;
  } else if (const JsonObjectOptions* o = type.json_object_options()) {
    out["stored"] = o->stored;
    out["indexing"] = o->indexing ? indexing_to_json(*o->indexing) : ordered_json(nullptr);
    out["fast"] = fast_to_json(o->fast);
    out["expand_dots_enabled"] = o->expand_dots_enabled;
  }
  return out;
}

// Reading.

template <class T, class U>
JsonResult<void> assign(JsonResult<T> read, U& out) {
  // On failure the error is passed on and out keeps its earlier value. T and U may differ, which
  // lets a bool or a TextFieldIndexing land in a std::optional.
  if (!read) return std::unexpected(std::move(read.error()));
  out = std::move(*read);
  return {};
}

// A bool member that may also be null, meaning "take the default".
JsonResult<void> assign_nullable_bool(const JsonValue& value, std::optional<bool>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  return assign(json::read_bool(value), out);
}

// The position in this list is cast straight to IndexRecordOption, so it must follow the
// enumerators: "position" is index 2 and becomes kWithFreqsAndPositions.
constexpr std::array<std::string_view, 3> kRecordNames = {"basic", "freq", "position"};

// The bool marks a member as required. Here all are optional, so an empty object gives a default
// TextFieldIndexing.
constexpr std::array<RecordMember, 3> kIndexingMembers = {{
    {"record", false},
    {"fieldnorms", false},
    {"tokenizer", false},
}};
constexpr RecordShape kIndexingShape{"struct TextFieldIndexing", kIndexingMembers};

JsonResult<TextFieldIndexing> read_indexing(const JsonValue& value) {
  TextFieldIndexing out;
  // The callback gets the position of the member in kIndexingMembers, not its place in the text.
  // For a member left out, the default already in out stands.
  const auto present = json::read_record(
      value, kIndexingShape, [&](size_t i, const JsonValue& v) -> JsonResult<void> {
        switch (i) {
          case 0: {
            auto index = json::read_unit_variant(v, kRecordNames);
            if (!index) return std::unexpected(std::move(index.error()));
            out.record = static_cast<IndexRecordOption>(*index);
            return {};
          }
          case 1:
            return assign(json::read_bool(v), out.fieldnorms);
          // Index 2, the tokenizer. Using default for the last member gives every path of the
          // lambda a return, but a member added to the table without a case of its own would land
          // here too.
          default: {
            auto name = json::read_string(v);
            if (!name) return std::unexpected(std::move(name.error()));
            out.tokenizer = TokenizerName(*name);
            return {};
          }
        }
      });
  if (!present) return std::unexpected(present.error());
  return out;
}

// "indexing": null and a missing "indexing" both mean not indexed.
JsonResult<void> assign_indexing(const JsonValue& value, std::optional<TextFieldIndexing>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  return assign(read_indexing(value), out);
}

constexpr std::array<RecordMember, 1> kWithTokenizerMembers = {{{"with_tokenizer", true}}};
// Unlike the options objects, this one has no array form: "fast": ["raw"] is an error.
constexpr RecordShape kWithTokenizerShape{
    "struct variant FastFieldTextOptions::EnabledWithTokenizer", kWithTokenizerMembers,
    /*accepts_array=*/false};

// A bool is IsEnabled; otherwise the value must be the EnabledWithTokenizer
// object. Why a value is neither is not reported, only that it is neither.
JsonResult<FastFieldTextOptions> read_fast(const JsonValue& value) {
  if (value.kind() == JsonValue::Kind::kBool) {
    return FastFieldTextOptions::is_enabled(value.bool_value());
  }
  std::string tokenizer;
  const auto present = json::read_record(value, kWithTokenizerShape,
                                         [&](size_t, const JsonValue& v) -> JsonResult<void> {
                                           return assign(json::read_string(v), tokenizer);
                                         });
  // The error from read_record is dropped, so 1, null, {} and {"with_tokenizer": 5} all end in the
  // same message.
  if (!present) {
    return std::unexpected(json::custom_error(
        "data did not match any variant of untagged enum FastFieldTextOptions", value));
  }
  return FastFieldTextOptions::enabled_with_tokenizer(tokenizer);
}

// Nothing is required, so {} is a valid text field. The array form may stop early as well:
// [["position", false, "raw"], true] leaves "fast" and "coerce" at false.
constexpr std::array<RecordMember, 4> kTextMembers = {{
    {"indexing", false},
    {"stored", false},
    {"fast", false},
    {"coerce", false},
}};
constexpr RecordShape kTextShape{"struct TextOptions", kTextMembers};

JsonResult<TextOptions> read_text_options(const JsonValue& value) {
  TextOptions out;
  const auto present =
      json::read_record(value, kTextShape, [&](size_t i, const JsonValue& v) -> JsonResult<void> {
        switch (i) {
          case 0:
            return assign_indexing(v, out.indexing);
          case 1:
            return assign(json::read_bool(v), out.stored);
          case 2:
            return assign(read_fast(v), out.fast);
          default:
            return assign(json::read_bool(v), out.coerce);
        }
      });
  if (!present) return std::unexpected(present.error());
  return out;
}

// "indexed" and "stored" are required. An array must therefore reach index 3, so [true] is refused
// while [true, null, true, true] is read with "coerce" false.
constexpr std::array<RecordMember, 5> kNumericMembers = {{
    {"indexed", true},
    {"fieldnorms", false},
    {"fast", false},
    {"stored", true},
    {"coerce", false},
}};
constexpr RecordShape kNumericShape{"struct NumericOptionsDeser", kNumericMembers};

JsonResult<NumericOptions> read_numeric_options(const JsonValue& value) {
  NumericOptions out;
  // Kept apart from out until the record is complete, because its default is "indexed", which may
  // come later in the text.
  std::optional<bool> fieldnorms;
  const auto present = json::read_record(value, kNumericShape,
                                         [&](size_t i, const JsonValue& v) -> JsonResult<void> {
                                           switch (i) {
                                             case 0:
                                               return assign(json::read_bool(v), out.indexed);
                                             case 1:
                                               return assign_nullable_bool(v, fieldnorms);
                                             case 2:
                                               return assign(json::read_bool(v), out.fast);
                                             case 3:
                                               return assign(json::read_bool(v), out.stored);
                                             default:
                                               return assign(json::read_bool(v), out.coerce);
                                           }
                                         });
  if (!present) return std::unexpected(present.error());
  // {"indexed": true, "stored": false} gives fieldnorms true; an explicit false is kept even when
  // indexed is true.
  out.fieldnorms = fieldnorms.value_or(out.indexed);
  return out;
}

// Stricter than the numeric table: "fieldnorms" is required, and since it is read as a plain bool,
// null is an error rather than a default.
constexpr std::array<RecordMember, 5> kDateMembers = {{
    {"indexed", true},
    {"fieldnorms", true},
    {"fast", false},
    {"stored", true},
    {"precision", false},
}};
constexpr RecordShape kDateShape{"struct DateOptions", kDateMembers};

// The precision of date options that were read before their field's "type"
// (`buffered`): such options are held as they were parsed and read once the
// type is known, and in that form a variant index 0 to 3 names a precision
// too. Read in place, after "type", a precision is only ever a name.
JsonResult<common::DateTimePrecision> read_precision(const JsonValue& value, bool buffered) {
  // Only an unsigned number in buffered options goes to the index reader, where 2 means
  // microseconds and 4 is out of range. Strings and other kinds take the same path in both forms.
  if (buffered && value.kind() == JsonValue::Kind::kUnsigned) {
    return json::select_buffered_date_time_precision(value);
  }
  return json::read_date_time_precision(value);
}

JsonResult<DateOptions> read_date_options(const JsonValue& value, bool buffered) {
  DateOptions out;
  const auto present =
      json::read_record(value, kDateShape, [&](size_t i, const JsonValue& v) -> JsonResult<void> {
        switch (i) {
          case 0:
            return assign(json::read_bool(v), out.indexed);
          case 1:
            return assign(json::read_bool(v), out.fieldnorms);
          case 2:
            return assign(json::read_bool(v), out.fast);
          case 3:
            return assign(json::read_bool(v), out.stored);
          default:
            return assign(read_precision(v, buffered), out.precision);
        }
      });
  if (!present) return std::unexpected(present.error());
  return out;
}

constexpr std::array<RecordMember, 1> kFacetMembers = {{{"stored", true}}};
constexpr RecordShape kFacetShape{"struct FacetOptions", kFacetMembers};

JsonResult<FacetOptions> read_facet_options(const JsonValue& value) {
  FacetOptions out;
  const auto present =
      json::read_record(value, kFacetShape, [&](size_t, const JsonValue& v) -> JsonResult<void> {
        return assign(json::read_bool(v), out.stored);
      });
  if (!present) return std::unexpected(present.error());
  return out;
}

constexpr std::array<RecordMember, 4> kBytesMembers = {{
    {"indexed", true},
    {"fieldnorms", false},
    {"fast", true},
    {"stored", true},
}};
constexpr RecordShape kBytesShape{"struct BytesOptionsDeser", kBytesMembers};

JsonResult<BytesOptions> read_bytes_options(const JsonValue& value) {
  BytesOptions out;
  std::optional<bool> fieldnorms;
  const auto present =
      json::read_record(value, kBytesShape, [&](size_t i, const JsonValue& v) -> JsonResult<void> {
        switch (i) {
          case 0:
            return assign(json::read_bool(v), out.indexed);
          case 1:
            return assign_nullable_bool(v, fieldnorms);
          case 2:
            return assign(json::read_bool(v), out.fast);
          default:
            return assign(json::read_bool(v), out.stored);
        }
      });
  if (!present) return std::unexpected(present.error());
  // Same rule as in read_numeric_options: a missing or null value follows "indexed", whatever the
  // order of the members.
  out.fieldnorms = fieldnorms.value_or(out.indexed);
  return out;
}

// All four are required, so the array form cannot stop early: [true, true, true] is refused for
// its length.
constexpr std::array<RecordMember, 4> kIpAddrMembers = {{
    {"fast", true},
    {"stored", true},
    {"indexed", true},
    {"fieldnorms", true},
}};
constexpr RecordShape kIpAddrShape{"struct IpAddrOptions", kIpAddrMembers};

JsonResult<IpAddrOptions> read_ip_addr_options(const JsonValue& value) {
  IpAddrOptions out;
  // One pointer per entry of kIpAddrMembers, in the same order, replaces a switch: index 2 writes
  // out.indexed. Reordering one list without the other would store values under the wrong member
  // without any compile error.
  bool* const members[] = {&out.fast, &out.stored, &out.indexed, &out.fieldnorms};
  const auto present =
      json::read_record(value, kIpAddrShape, [&](size_t i, const JsonValue& v) -> JsonResult<void> {
        return assign(json::read_bool(v), *members[i]);
      });
  if (!present) return std::unexpected(present.error());
  return out;
}

constexpr std::array<RecordMember, 4> kJsonObjectMembers = {{
    {"stored", true},
    {"indexing", false},
    {"fast", true},
    {"expand_dots_enabled", false},
}};
constexpr RecordShape kJsonObjectShape{"struct JsonObjectOptions", kJsonObjectMembers};

JsonResult<JsonObjectOptions> read_json_object_options(const JsonValue& value) {
  JsonObjectOptions out;
  const auto present = json::read_record(
      value, kJsonObjectShape, [&](size_t i, const JsonValue& v) -> JsonResult<void> {
        switch (i) {
          case 0:
            return assign(json::read_bool(v), out.stored);
          case 1:
            return assign_indexing(v, out.indexing);
          case 2:
            return assign(read_fast(v), out.fast);
          default:
            return assign(json::read_bool(v), out.expand_dots_enabled);
        }
      });
  if (!present) return std::unexpected(present.error());
  return out;
}

// Options is deduced from both arguments, so a reader paired with a factory for another options
// type does not compile.
template <class Options>
JsonResult<FieldType> typed(JsonResult<Options> options, FieldType (*make)(Options)) {
  if (!options) return std::unexpected(std::move(options.error()));
  return make(std::move(*options));
}

// `buffered`: the options came before "type" (see read_precision).
JsonResult<FieldType> read_field_type(FieldType::Kind kind, const JsonValue& options,
                                      bool buffered) {
  using Kind = FieldType::Kind;
  // No default label, so a compiler can warn when a Kind has no case. The return after the switch
  // covers a value outside the cases.
  switch (kind) {
    case Kind::kStr:
      return typed(read_text_options(options), &FieldType::str);
    case Kind::kU64:
      return typed(read_numeric_options(options), &FieldType::u64);
    case Kind::kI64:
      return typed(read_numeric_options(options), &FieldType::i64);
    case Kind::kF64:
      return typed(read_numeric_options(options), &FieldType::f64);
    case Kind::kBool:
      return typed(read_numeric_options(options), &FieldType::boolean);
    case Kind::kDate:
      return typed(read_date_options(options, buffered), &FieldType::date);
    case Kind::kFacet:
      return typed(read_facet_options(options), &FieldType::facet);
    case Kind::kBytes:
      return typed(read_bytes_options(options), &FieldType::bytes);
    case Kind::kJsonObject:
      return typed(read_json_object_options(options), &FieldType::json_object);
    case Kind::kIpAddr:
      return typed(read_ip_addr_options(options), &FieldType::ip_addr);
  }
  return std::unexpected(json::custom_error("unknown field type", options));
}

// All three are required, so after a successful read_record the type has been read and the options
// pointer is set. Gaps are reported in this order: {} fails on "name".
constexpr std::array<RecordMember, 3> kEntryMembers = {{
    {"name", true},
    {"type", true},
    {"options", true},
}};
constexpr RecordShape kEntryShape{"struct FieldEntry", kEntryMembers, /*accepts_array=*/false};

}  // namespace

nlohmann::ordered_json field_entry_to_json(const FieldEntry& entry) {
  ordered_json out = ordered_json::object();
  out["name"] = entry.name();
  out["type"] = entry.field_type().json_type_name();
  out["options"] = options_to_json(entry.field_type());
  return out;
}

nlohmann::ordered_json schema_to_json(const Schema& schema) {
  ordered_json out = ordered_json::array();
  for (const FieldEntry& entry : schema.entries()) out.push_back(field_entry_to_json(entry));
  return out;
}

json::JsonResult<FieldEntry> field_entry_from_json(const json::JsonValue& value) {
  std::string name;
  FieldType::Kind kind = FieldType::Kind::kStr;
  // Points into value, which the caller keeps alive for the whole call, so nothing is copied.
  const JsonValue* options = nullptr;
  bool type_read = false;
  bool options_before_type = false;
  const auto present =
      json::read_record(value, kEntryShape, [&](size_t i, const JsonValue& v) -> JsonResult<void> {
        switch (i) {
          case 0:
            return assign(json::read_string(v), name);
          case 1: {
            auto index = json::read_unit_variant(v, kFieldTypeJsonNames);
            if (!index) return std::unexpected(std::move(index.error()));
            // Relies on kFieldTypeJsonNames listing the names in the order of the FieldType::Kind
            // enumerators.
            kind = static_cast<FieldType::Kind>(*index);
            type_read = true;
            return {};
          }
          default:
            // Read once the type is known: "options" may come before "type".
            options = &v;
            // type_read is still false when "options" comes first, as in {"options": {}, "type":
            // "date"}; a date precision may then be an index.
            options_before_type = !type_read;
            return {};
        }
      });
  // Has to come before options is dereferenced: a missing "options" is an error here and leaves
  // the pointer null.
  if (!present) return std::unexpected(present.error());
  auto field_type = read_field_type(kind, *options, options_before_type);
  if (!field_type) return std::unexpected(std::move(field_type.error()));
  return FieldEntry(std::move(name), std::move(*field_type));
}

json::JsonResult<Schema> schema_from_json(const json::JsonValue& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "struct Schema"));
  SchemaBuilder builder;
  for (const JsonValue& element : value.items()) {
    auto entry = field_entry_from_json(element);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // The builder stops the program on a repeated name; a file must not.
    if (builder.contains(entry->name())) {
      return std::unexpected(json::custom_error(
          fmt::format("Field already exists in schema {}", entry->name()), element));
    }
    // The entry is moved from here, so the check above has to use its name first. Array order
    // becomes Field order: the first element is Field(0).
    builder.add_field(std::move(*entry));
  }
  return std::move(builder).build();
}

json::JsonResult<Schema> parse_schema_json(std::string_view text) {
  auto value = json::parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return schema_from_json(*value);
}

}  // namespace skelvan::schema
