/*
 * Turns document values into typed columns, guided by a table with one slot per schema field that
 * is filled once when the writer is made. Each value then takes two walks of the same shape: a
 * check that changes nothing and can fail, and a recording that returns no error. Both branch on
 * leaf, array or object, and both count JSON depth alike, so a change to one walk needs the same
 * change in the other. During recording, one path buffer is shared by the JSON values and spells
 * the column name of the current leaf.
 */
#include "skelvan/fastfield/fast_fields_writer.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>
#include <variant>

#include "skelvan/columnar/column_type.h"
#include "skelvan/columnar/numerical_value.h"
#include "skelvan/common/debug_text.h"

namespace skelvan::fastfield {

using columnar::ColumnType;
using columnar::NumericalValue;
using document::BorrowedLeaf;
using document::BorrowedValue;
using document::ObjectMapIter;
using Kind = schema::FieldType::Kind;

namespace {

// The declared column of a non-JSON fast field, and whether the values of
// one row are sorted (only facets ask for it, so that a row's facets come
// out in byte order).
struct DeclaredColumn {
  ColumnType type;
  bool sort_values_within_row;
};

// The single mapping from field kind to column. Both declared_column_type and the writer's setup
// read it, so the type reported to callers and the type declared to the columnar writer stay the
// same.
std::optional<DeclaredColumn> declared_column(Kind kind) {
  switch (kind) {
    case Kind::kStr: return DeclaredColumn{ColumnType::kStr, false};
    case Kind::kU64: return DeclaredColumn{ColumnType::kU64, false};
    case Kind::kI64: return DeclaredColumn{ColumnType::kI64, false};
    case Kind::kF64: return DeclaredColumn{ColumnType::kF64, false};
    case Kind::kBool: return DeclaredColumn{ColumnType::kBool, false};
    case Kind::kDate: return DeclaredColumn{ColumnType::kDateTime, false};
    case Kind::kFacet: return DeclaredColumn{ColumnType::kStr, true};
    case Kind::kBytes: return DeclaredColumn{ColumnType::kBytes, false};
    case Kind::kIpAddr: return DeclaredColumn{ColumnType::kIpAddr, false};
    case Kind::kJsonObject: return std::nullopt;
  }
  // Reached only for a value outside the listed kinds. The switch has no default, which lets a
  // compiler warn when a new kind is not handled.
  return std::nullopt;
}

// The fast options of a text or JSON field; null for other kinds.
const schema::FastFieldTextOptions* fast_text_options(const schema::FieldType& type) {
  // The returned pointer leads into `type` and is valid only as long as that object is.
  if (const auto* text = type.text_options()) return &text->fast;
  if (const auto* json = type.json_object_options()) return &json->fast;
  return nullptr;
}

// The value type a u64, i64 or f64 field's column is forced to; none for
// every other kind.
std::optional<schema::Type> forced_numeric_type(Kind kind) {
  // These types must match the numeric columns in declared_column, because check_leaf compares a
  // value with this type while the columnar writer goes by the declared one.
  switch (kind) {
    case Kind::kU64: return schema::Type::kU64;
    case Kind::kI64: return schema::Type::kI64;
    case Kind::kF64: return schema::Type::kF64;
    default: return std::nullopt;
  }
}

// The numeric type of a number leaf; none for other leaves.
std::optional<schema::Type> numeric_leaf_type(const BorrowedLeaf& leaf) {
  // Goes by the stored alternative, not by the number: 5 held as int64_t is I64, even where it
  // would fit a U64 field.
  if (std::holds_alternative<uint64_t>(leaf)) return schema::Type::kU64;
  if (std::holds_alternative<int64_t>(leaf)) return schema::Type::kI64;
  if (std::holds_alternative<double>(leaf)) return schema::Type::kF64;
  return std::nullopt;
}

// Searches for the character '\0', not the string "\0": as a C string the latter is empty and
// would be found in any text.
bool has_zero_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::optional<ColumnType> declared_column_type(Kind kind) {
  const auto declared = declared_column(kind);
  return declared ? std::optional(declared->type) : std::nullopt;
}

SkelvanResult<FastFieldsWriter> FastFieldsWriter::from_schema_and_tokenizer_manager(
    const schema::Schema& schema, const tokenizer::TokenizerManager& manager) {
  FastFieldsWriter writer;
  // Makes a slot for fields that are not fast as well, so a field number can index the table
  // directly. Such slots keep an empty column_name, which both walks take as the sign to skip the
  // value.
  writer.fields_.resize(schema.field_count());
  for (const auto& [field, entry] : schema.fields()) {
    if (!entry.is_fast()) continue;
    // The columnar writer stops the program on such a name; a schema read
    // from disk is refused here instead.
    if (has_zero_byte(entry.name())) {
      return std::unexpected(SkelvanError::invalid_argument(fmt::format(
          "Fast field name may not contain the 0 byte: {}", debug_quoted(entry.name()))));
    }
    // The table got its full size above and does not grow in this loop, so the reference stays
    // valid.
    FieldSlot& slot = writer.fields_[field.field_id()];
    const schema::FieldType& type = entry.field_type();
    slot.column_name = entry.name();
    slot.kind = type.kind();
    if (const auto* date = type.date_options()) slot.precision = date->precision;
    if (const auto* json = type.json_object_options()) slot.expand_dots = json->expand_dots_enabled;
    // With no tokenizer named, the slot's analyzer stays empty, and record_text then stores each
    // text whole. A named one that cannot be found fails here, before any document is taken.
    if (const auto* fast = fast_text_options(type); fast != nullptr && fast->has_tokenizer()) {
      const std::string_view name = fast->tokenizer().name();
      slot.analyzer = manager.get(name);
      if (!slot.analyzer) {
        return std::unexpected(SkelvanError::invalid_argument(
            fmt::format("Tokenizer {} not found", debug_quoted(name))));
      }
    }
    if (const auto declared = declared_column(slot.kind)) {
      writer.columnar_writer_.record_column_type(entry.name(), declared->type,
                                                 declared->sort_values_within_row);
    }
  }
  return writer;
}

// The check comes first and its error ends the call, so recording needs no way to report a refusal
// or to undo half a value.
SkelvanResult<void> FastFieldsWriter::add_doc_value(uint32_t row, schema::Field field,
                                                    const BorrowedValue& value) {
  auto checked = check_doc_value(field, value);
  if (!checked) return checked;
  record_doc_value(row, field, value);
  return {};
}

// ---- Checking ----------------------------------------------------------
//
// The columnar writer cannot take some values back once recorded, and stops
// the program on others (a number of the wrong type in a forced column, a
// column name with a 0 byte). So a value is checked whole, along the same
// walk the recording takes, before any of it is recorded.

SkelvanResult<void> FastFieldsWriter::check_doc_value(schema::Field field,
                                                      const BorrowedValue& value) const {
  // A field number beyond the schema is treated like a field that is not fast: accepted and
  // ignored.
  if (field.field_id() >= fields_.size()) return {};
  const FieldSlot& slot = fields_[field.field_id()];
  if (!slot.column_name) return {};
  switch (value.kind()) {
    case BorrowedValue::Kind::kLeaf: return check_leaf(slot, value.leaf());
    // Elements are checked against the same field, and the first refusal ends the walk. Arrays at
    // this level use up no JSON depth; the count starts afresh at each object.
    case BorrowedValue::Kind::kArray:
      for (const document::OwnedValue& element : value.array()) {
        auto checked = check_doc_value(field, element.as_value());
        if (!checked) return checked;
      }
      return {};
    case BorrowedValue::Kind::kObject: return check_json_object(value.object(), kJsonDepthLimit);
  }
  return {};
}

SkelvanResult<void> FastFieldsWriter::check_leaf(const FieldSlot& slot,
                                                 const BorrowedLeaf& leaf) const {
  const auto forced = forced_numeric_type(slot.kind);
  const auto given = numeric_leaf_type(leaf);
  // Compares only when the field is numeric and the leaf is a number. For example, an I64 leaf in
  // the u64 field count is refused with: Expected a U64 for field "count". There is no conversion,
  // even when the number would fit.
  if (!forced || !given || *forced == *given) return {};
  return std::unexpected(SkelvanError::schema_error(fmt::format(
      "Expected a {} for field {}", schema::debug_name(*forced), debug_quoted(*slot.column_name))));
}

SkelvanResult<void> FastFieldsWriter::check_json_object(ObjectMapIter object, uint32_t depth) {
  for (const auto& [key, value] : object) {
    // The key is looked at before its value and whatever the depth left, because recording pushes
    // a key onto the path before it finds out that the value is too deep.
    if (has_zero_byte(key)) {
      return std::unexpected(SkelvanError::invalid_argument(
          fmt::format("JSON key may not contain the 0 byte: {}", debug_quoted(key))));
    }
    auto checked = check_json_value(value.as_value(), depth);
    if (!checked) return checked;
  }
  return {};
}

SkelvanResult<void> FastFieldsWriter::check_json_value(const BorrowedValue& value,
                                                       uint32_t depth) {
  // Values past the limit pass unchecked, since recording drops them at the same depth. A facet
  // there causes no refusal, while the same facet one level higher does.
  if (depth == 0) return {};
  switch (value.kind()) {
    case BorrowedValue::Kind::kLeaf: {
      const BorrowedLeaf& leaf = value.leaf();
      // A variant holds one alternative at a time, so at most one of the tests below matches and
      // their order does not matter. A null pointer left at the end means the leaf can be
      // recorded: text, number, bool, date or null.
      const char* kind = nullptr;
      if (std::holds_alternative<const schema::Facet*>(leaf)) kind = "Facet";
      if (std::holds_alternative<std::span<const uint8_t>>(leaf)) kind = "Bytes";
      if (std::holds_alternative<schema::Ipv6Address>(leaf)) kind = "IP address";
      if (std::holds_alternative<const tokenizer::PreTokenizedString*>(leaf))
        kind = "Pre-tokenized string";
      if (kind == nullptr) return {};
      return std::unexpected(SkelvanError::invalid_argument(
          fmt::format("{} support in dynamic fields is not yet implemented", kind)));
    }
    case BorrowedValue::Kind::kArray:
      for (const document::OwnedValue& element : value.array()) {
        // An array costs one level, as it does in record_json_value. If the two counts differed,
        // an unchecked value could reach the columnar writer.
        auto checked = check_json_value(element.as_value(), depth - 1);
        if (!checked) return checked;
      }
      return {};
    case BorrowedValue::Kind::kObject: return check_json_object(value.object(), depth - 1);
  }
  return {};
}

// ---- Recording ---------------------------------------------------------

void FastFieldsWriter::record_doc_value(uint32_t row, schema::Field field,
                                        const BorrowedValue& value) {
  if (field.field_id() >= fields_.size()) return;
  FieldSlot& slot = fields_[field.field_id()];
  if (!slot.column_name) return;
  switch (value.kind()) {
    case BorrowedValue::Kind::kLeaf:
      // A direct date value is cut to the field's own precision, unlike dates inside JSON.
      record_leaf(row, *slot.column_name, slot, slot.precision, value.leaf());
      return;
    case BorrowedValue::Kind::kArray:
      // The elements go into the same row in array order, which is how a row gets several values.
      for (const document::OwnedValue& element : value.array())
        record_doc_value(row, field, element.as_value());
      return;
    case BorrowedValue::Kind::kObject:
      // An array of objects comes here once per element, so the buffer must be emptied before the
      // field name is pushed again.
      json_path_.clear();
      json_path_.push(*slot.column_name);
      // Set after the field's own name, so dots in that name never split it.
      json_path_.set_expand_dots(slot.expand_dots);
      record_json_object(row, slot, value.object(), kJsonDepthLimit);
      return;
  }
}

// Picks the record call from the type of the leaf; the slot is needed just for its analyzer. When
// `name` comes from the path buffer it is a view, good only until the next push or pop.
void FastFieldsWriter::record_leaf(uint32_t row, std::string_view name, FieldSlot& slot,
                                   common::DateTimePrecision precision, const BorrowedLeaf& leaf) {
  columnar::ColumnarWriter& out = columnar_writer_;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string_view>) {
          record_text(row, name, slot.analyzer, v);
        } else if constexpr (std::is_same_v<V, uint64_t>) {
          out.record_numerical(row, name, NumericalValue::u64(v));
        } else if constexpr (std::is_same_v<V, int64_t>) {
          out.record_numerical(row, name, NumericalValue::i64(v));
        } else if constexpr (std::is_same_v<V, double>) {
          out.record_numerical(row, name, NumericalValue::f64(v));
        } else if constexpr (std::is_same_v<V, common::DateTime>) {
          // Cutting happens before the value is recorded, so the lost part cannot be read back: at
          // second precision, 1.9 s after the epoch is stored as 1 s.
          out.record_datetime(row, name, v.truncate(precision));
        } else if constexpr (std::is_same_v<V, const schema::Facet*>) {
          out.record_str(row, name, v->encoded_str());
        } else if constexpr (std::is_same_v<V, std::span<const uint8_t>>) {
          out.record_bytes(row, name, v);
        } else if constexpr (std::is_same_v<V, schema::Ipv6Address>) {
          out.record_ip_addr(row, name, v);
        } else if constexpr (std::is_same_v<V, bool>) {
          out.record_bool(row, name, v);
        } else if constexpr (std::is_same_v<V, const tokenizer::PreTokenizedString*>) {
          // The tokens were made beforehand, so the field's analyzer is not applied. Each token
          // becomes a separate value of the row.
          for (const tokenizer::Token& token : v->tokens) out.record_str(row, name, token.text);
        } else {
          // Turns a leaf type added to the variant without a branch here into a compile error,
          // where it would otherwise be dropped silently.
          static_assert(std::is_same_v<V, std::monostate>);  // null: nothing
        }
      },
      leaf);
}

void FastFieldsWriter::record_text(uint32_t row, std::string_view column_name,
                                   std::optional<tokenizer::TextAnalyzer>& analyzer,
                                   std::string_view text) {
  // Without an analyzer the text is one value, spaces included.
  if (!analyzer) {
    columnar_writer_.record_str(row, column_name, text);
    return;
  }
  tokenizer::BoxTokenStream stream = analyzer->token_stream(text);
  // One text can yield several values in the row, or none when the analyzer gives no tokens. In
  // that case the row looks the same as one without the text.
  stream.process([&](const tokenizer::Token& token) {
    columnar_writer_.record_str(row, column_name, token.text);
  });
}

// Each push is matched by one pop, so the path on return is the path on entry. Under attrs,
// {"a":{"b":1},"c":2} records at attrs\x01a\x01b and then at attrs\x01c. With expanded dots a key
// may add several steps, and the walk counts on the single pop to remove them together.
void FastFieldsWriter::record_json_object(uint32_t row, FieldSlot& slot, ObjectMapIter object,
                                          uint32_t depth) {
  for (const auto& [key, value] : object) {
    json_path_.push(key);
    record_json_value(row, slot, value.as_value(), depth);
    json_path_.pop();
  }
}

void FastFieldsWriter::record_json_value(uint32_t row, FieldSlot& slot, const BorrowedValue& value,
                                         uint32_t depth) {
  // The field's own object starts at 20 and passes that depth to its values; each nested object or
  // array hands down one less. A leaf directly in the 20th nested object arrives with 1 and is
  // recorded, while one in the 21st arrives with 0 and is dropped without an error.
  if (depth == 0) return;
  switch (value.kind()) {
    case BorrowedValue::Kind::kLeaf: break;
    case BorrowedValue::Kind::kArray:
      // Elements add no step to the path: {"a":[1,2]} records both numbers under a, in the same
      // row.
      for (const document::OwnedValue& element : value.array())
        record_json_value(row, slot, element.as_value(), depth - 1);
      return;
    case BorrowedValue::Kind::kObject:
      record_json_object(row, slot, value.object(), depth - 1);
      return;
  }
  // The path buffer changes as keys are pushed, so the name is read afresh
  // for each leaf (the record calls copy it). Dates keep their full
  // precision under JSON fields; facets, bytes, IP addresses and
  // pre-tokenized texts never get here, the document check refused them.
  record_leaf(row, json_path_.as_str(), slot, common::DateTimePrecision::kNanoseconds,
              value.leaf());
}

}  // namespace skelvan::fastfield
