// FastFieldsWriter: turns the documents of one segment into the columns of
// the segment's columnar writer, which then writes the segment's ".fast"
// file.
//
// Which fields become columns, under which names and types, which analyzer
// cuts each text field's fast values, which precision each date field keeps
// and whether dots in JSON keys split paths is decided once, from the
// schema, when the writer is made. Every fast field gets a column named
// after it, declared up front so it exists even when no document fills it:
//
//   field type   column                 values within a row
//   text         Str                    as given, or the fast analyzer's tokens
//   u64/i64/f64  U64/I64/F64, forced    as given
//   bool         Bool
//   date         DateTime               cut toward zero to the field's precision
//   facet        Str                    encoded facets, sorted by their bytes
//   bytes        Bytes
//   ip_addr      IpAddr
//   json_object  none declared: one column per leaf path, "field\x01key\x01key"
//
// Not thread-safe: a writer belongs to the indexing thread that builds its
// segment.
#ifndef SKELVAN_FASTFIELD_FAST_FIELDS_WRITER_H_
#define SKELVAN_FASTFIELD_FAST_FIELDS_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skelvan/columnar/column_type.h"
#include "skelvan/columnar/columnar_writer.h"
#include "skelvan/common/date_time.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/json_path_writer.h"
#include "skelvan/common/write.h"
#include "skelvan/document/document.h"
#include "skelvan/document/value.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/schema/field.h"
#include "skelvan/schema/field_type.h"
#include "skelvan/schema/schema.h"
#include "skelvan/tokenizer/text_analyzer.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace skelvan::fastfield {

// The column a fast field of `kind` is declared with (the table above);
// none for a JSON field, whose columns are its leaf paths.
std::optional<columnar::ColumnType> declared_column_type(schema::FieldType::Kind kind);

class FastFieldsWriter {
 public:
  // Values nested deeper than this many levels inside a JSON value (the
  // field's own object being level 1) are not recorded.
  static constexpr uint32_t kJsonDepthLimit = 20;

  // The writer for `schema`, taking its fast-field analyzers from `manager`
  // (the index's fast-field registry). A fast-field analyzer name the
  // manager does not hold fails with InvalidArgument "Tokenizer "name" not
  // found"; a fast field whose name holds the byte 0 fails with
  // InvalidArgument as well.
  static SkelvanResult<FastFieldsWriter> from_schema_and_tokenizer_manager(
      const schema::Schema& schema, const tokenizer::TokenizerManager& manager);

  FastFieldsWriter(FastFieldsWriter&&) = default;
  FastFieldsWriter& operator=(FastFieldsWriter&&) = default;

  // Records every value of `doc` as row num_docs(), then counts the row.
  // The whole document is checked before anything is recorded, so a refused
  // document leaves no value behind and its row is not used up. Refused:
  // a number of another numeric type than its u64/i64/f64 field's
  // (SchemaError "Expected a U64 for field "name""), and, inside JSON
  // values, facets, bytes, IP addresses, pre-tokenized texts and keys
  // holding the byte 0 (InvalidArgument).
  template <document::Document D>
  SkelvanResult<void> add_document(const D& doc) {
    for (const auto& field_value : doc.field_values()) {
      auto checked = check_doc_value(field_value.field(), field_value.value().as_value());
      if (!checked) return checked;
    }
    for (const auto& field_value : doc.field_values())
      record_doc_value(num_docs_, field_value.field(), field_value.value().as_value());
    ++num_docs_;
    return {};
  }

  // Records one value of `field` as a value of `row` (arrays element by
  // element, objects under their JSON paths); values of fields that are not
  // fast are ignored. Fails, recording nothing, for the values add_document
  // refuses. Does not count the row: a caller that adds values one by one
  // ends each document with end_document().
  SkelvanResult<void> add_doc_value(uint32_t row, schema::Field field,
                                    const document::BorrowedValue& value);
  // Counts one more row, after the values of a document added one by one.
  void end_document() { ++num_docs_; }

  // The number of documents added so far: the row of the next document.
  uint32_t num_docs() const { return num_docs_; }

  // Bytes the columnar writer reserves (its arena pages counted whole)...
  size_t mem_usage() const { return columnar_writer_.mem_usage(); }
  // ...and holds (what its arenas handed out).
  size_t bytes_held() const { return columnar_writer_.bytes_held(); }

  // The rows in the order of the first value of each row in the numeric or
  // date column `field_name`, descending when `reversed` (see
  // ColumnarWriter::sort_order): the old row ids in their new order. Empty
  // when there is no such column.
  std::vector<uint32_t> sort_order(std::string_view field_name, bool reversed) const {
    return columnar_writer_.sort_order(field_name, num_docs_, reversed);
  }

  // Writes the ".fast" file of num_docs() rows to `output`. With
  // `old_to_new`, old row r is written as row old_to_new[r]. The first
  // failing write ends it with that error. Call once, after every document.
  IoResult<void> serialize(common::Write& output,
                           std::optional<std::span<const uint32_t>> old_to_new = std::nullopt) {
    return columnar_writer_.serialize(num_docs_, old_to_new, output);
  }

  const columnar::ColumnarWriter& columnar_writer() const { return columnar_writer_; }

 private:
  // What was decided for one schema field.
  struct FieldSlot {
    std::optional<std::string> column_name;  // the field's name; absent when not fast
    schema::FieldType::Kind kind = schema::FieldType::Kind::kStr;
    std::optional<tokenizer::TextAnalyzer> analyzer;  // the fast-field analyzer, if named
    common::DateTimePrecision precision = common::DateTimePrecision::kSeconds;
    bool expand_dots = false;  // a fast JSON field's expand_dots_enabled
  };

  FastFieldsWriter() = default;

  // Why `value` of `field` cannot be recorded, or nothing.
  SkelvanResult<void> check_doc_value(schema::Field field,
                                      const document::BorrowedValue& value) const;
  SkelvanResult<void> check_leaf(const FieldSlot& slot, const document::BorrowedLeaf& leaf) const;
  static SkelvanResult<void> check_json_object(document::ObjectMapIter object, uint32_t depth);
  static SkelvanResult<void> check_json_value(const document::BorrowedValue& value,
                                              uint32_t depth);

  // Records a value that passed check_doc_value.
  void record_doc_value(uint32_t row, schema::Field field, const document::BorrowedValue& value);
  // Records one leaf value in the column `name` (the field's, or a JSON
  // path's), dates cut to `precision`.
  void record_leaf(uint32_t row, std::string_view name, FieldSlot& slot,
                   common::DateTimePrecision precision, const document::BorrowedLeaf& leaf);
  void record_text(uint32_t row, std::string_view column_name,
                   std::optional<tokenizer::TextAnalyzer>& analyzer, std::string_view text);
  void record_json_object(uint32_t row, FieldSlot& slot, document::ObjectMapIter object,
                          uint32_t depth);
  void record_json_value(uint32_t row, FieldSlot& slot, const document::BorrowedValue& value,
                         uint32_t depth);

  columnar::ColumnarWriter columnar_writer_;  // the segment's columns
  std::vector<FieldSlot> fields_;             // indexed by field number
  common::JsonPathWriter json_path_;          // reused for every JSON object
  uint32_t num_docs_ = 0;                     // documents added; the next row
};

}  // namespace skelvan::fastfield

#endif  // SKELVAN_FASTFIELD_FAST_FIELDS_WRITER_H_
