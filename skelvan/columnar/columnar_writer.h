// ColumnarWriter: collects the per-document values of every column of one
// segment and writes them out as the segment's columnar file
// (columnar_serializer.h has the layout).
//
// Each column appends byte records (column_operation.h) to its own list in
// one shared arena; strings and byte strings are replaced by per-column ids
// from a dictionary. Decoding, sorting, choosing each column's layout and
// encoding happen once, in serialize().
//
// Caller contract: within one column rows come in non-decreasing order (a
// row below the one after the last recorded row counts as one more value of
// the last recorded row); sort_order(), when used, and every record call come
// before serialize(), which is called once with a row count above every
// recorded row. A column name holding byte 0 stops the program in every
// record call but record_str. Not thread-safe: a writer belongs to the thread
// that builds its segment.
#ifndef SKELVAN_COLUMNAR_COLUMNAR_WRITER_H_
#define SKELVAN_COLUMNAR_COLUMNAR_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "skelvan/columnar/column_operation.h"
#include "skelvan/columnar/column_type.h"
#include "skelvan/columnar/column_writers.h"
#include "skelvan/columnar/dictionary_builder.h"
#include "skelvan/columnar/numerical_value.h"
#include "skelvan/common/date_time.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"
#include "skelvan/stacker/arena_hash_map.h"
#include "skelvan/stacker/memory_arena.h"

namespace skelvan::columnar {

namespace columnar_writer_internal {
struct ColumnParts;
}  // namespace columnar_writer_internal

class ColumnarWriter {
 public:
  ColumnarWriter() = default;
  ColumnarWriter(ColumnarWriter&&) = default;
  ColumnarWriter& operator=(ColumnarWriter&&) = default;

  // A value of the numerical column `name`. Stops the program when the
  // column was forced to a type other than the value's.
  void record_numerical(uint32_t row, std::string_view name, NumericalValue value);
  // A date, kept as its nanosecond count.
  void record_datetime(uint32_t row, std::string_view name, common::DateTime value);
  void record_bool(uint32_t row, std::string_view name, bool value);
  void record_ip_addr(uint32_t row, std::string_view name, const Ipv6Addr& value);
  // A value of a string or byte column; values longer than 65,535 bytes are
  // kept cut to their first 65,535 bytes.
  void record_str(uint32_t row, std::string_view name, std::string_view value);
  void record_bytes(uint32_t row, std::string_view name, std::span<const uint8_t> value);

  // Makes sure the column exists even if it never gets a value. A numerical
  // type also forces the column to it (stops the program when its values
  // exclude it); Str and Bytes take `sort_values_within_row`, which any other
  // type refuses by stopping the program.
  void record_column_type(std::string_view name, ColumnType type, bool sort_values_within_row);

  // Bytes reserved: every arena page and every hash-table slot.
  size_t mem_usage() const;
  // Bytes held: what the arenas handed out and every hash-table slot.
  size_t bytes_held() const;

  // The rows 0 .. num_rows - 1 ordered by the first value of each row in
  // the numerical or date column `name` (as a 32-bit float, rows without a
  // value as 0.0, IEEE total order, stable), ascending or `reversed`. Empty
  // when there is no such column.
  std::vector<uint32_t> sort_order(std::string_view name, uint32_t num_rows, bool reversed) const;

  // Writes the whole columnar file of `num_rows` rows to `output`. With
  // `row_mapping`, old row r is written as row row_mapping[r]. The first
  // failing write ends it with that error.
  IoResult<void> serialize(uint32_t num_rows, std::optional<std::span<const uint32_t>> row_mapping,
                           common::Write& output);

 private:
  struct PendingColumn;
  using ColumnParts = columnar_writer_internal::ColumnParts;
  using RowMapping = std::optional<std::span<const uint32_t>>;

  void record_str_or_bytes(stacker::ArenaHashMap& map, uint32_t row, std::string_view name,
                           std::span<const uint8_t> value);
  // A new string or byte column state with a dictionary of its own.
  StrOrBytesColumnWriter new_str_or_bytes_column();
  // Copies the column's records into record_buffer_, remapped when asked;
  // gives the column back.
  const ColumnWriter& load_records(const ColumnWriter& column, RowMapping row_mapping);
  IoResult<void> serialize_column(const PendingColumn& column, uint32_t num_rows,
                                  RowMapping row_mapping, ColumnParts& parts, common::Write& out);
  IoResult<void> serialize_str_or_bytes(const StrOrBytesColumnWriter& state, uint32_t num_rows,
                                        RowMapping row_mapping, ColumnParts& parts,
                                        common::Write& out);

  stacker::ArenaHashMap numerical_map_;  // name -> NumericalColumnWriter
  stacker::ArenaHashMap datetime_map_;   // name -> ColumnWriter of I64 nanosecond counts
  stacker::ArenaHashMap bool_map_;       // name -> ColumnWriter
  stacker::ArenaHashMap ip_addr_map_;    // name -> ColumnWriter
  stacker::ArenaHashMap bytes_map_;      // name -> StrOrBytesColumnWriter
  stacker::ArenaHashMap str_map_;        // name -> StrOrBytesColumnWriter
  stacker::MemoryArena arena_;           // every record list and dictionary term
  std::vector<DictionaryBuilder> dictionaries_;  // one per string or byte column
  std::vector<uint8_t> record_buffer_;   // decoded records, reused from column to column
  std::vector<uint8_t> remap_buffer_;    // records being placed in their new row order
  std::vector<size_t> remap_offsets_;    // where each new row's records go
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_COLUMNAR_WRITER_H_
