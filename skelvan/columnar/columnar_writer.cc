/*
 * Turns row-by-row values into a columnar file in two phases. The record calls find a column's
 * state by name in the map for its kind of value and append byte records to the shared arena_;
 * strings and byte strings first become ids of the column's own dictionary. serialize() then lists
 * the states of the six maps, sorts them by directory key and, column by column, copies the
 * records into record_buffer_, reorders them if rows are remapped, decodes them into ColumnParts
 * and writes the body. The buffers are shared, so one column must be written before the next is
 * loaded.
 */
#include "skelvan/columnar/columnar_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "skelvan/columnar/codec_type.h"
#include "skelvan/columnar/column_index_serializer.h"
#include "skelvan/columnar/columnar_serializer.h"
#include "skelvan/columnar/iterable.h"
#include "skelvan/columnar/monotonic_mapping.h"
#include "skelvan/columnar/u128_based_column_values.h"
#include "skelvan/columnar/u64_based_column_values.h"
#include "skelvan/common/counting_writer.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::columnar {

namespace columnar_writer_internal {

// The column index and values of one column, built from its records; reused
// from column to column.
struct ColumnParts {
  // Dictionary ordinals for string and byte columns, u64 images of the values for the other kinds
  // that use this vector.
  std::vector<uint64_t> values;         // one per value row
  std::vector<uint128> addresses;       // IpAddr columns: one u128 image per value row
  std::vector<uint32_t> rows;           // Optional: the rows with a value
  std::vector<uint32_t> start_offsets;  // Multivalued: num_rows + 1 entries
};

}  // namespace columnar_writer_internal

namespace {

using columnar_writer_internal::ColumnParts;

// The directory key ends the name with a zero byte and replaces zeros inside it, so "x\0y" and
// "x0y" of one type would share a key.
void check_name(std::string_view name) {
  SKELVAN_CHECK(name.find('\0') == std::string_view::npos, "key may not contain the 0 byte");
}

// Runs `update` on the state of column `name` of `map`, made fresh (by
// `make`) when the column is new.
template <class State, class Make, class Update>
void with_column(stacker::ArenaHashMap& map, std::string_view name, Make&& make, Update&& update) {
  // The state is copied out, changed and handed back to be stored, so `update` must not keep a
  // reference to it. `make` runs for a new column only, which matters when it has side effects, as
  // new_str_or_bytes_column() does.
  map.mutate_or_create<State>(name, [&](std::optional<State> existing) {
    State state = existing ? *existing : make();
    update(state);
    return state;
  });
}

template <class State, class Update>
void with_column(stacker::ArenaHashMap& map, std::string_view name, Update&& update) {
  with_column<State>(map, name, [] { return State{}; }, std::forward<Update>(update));
}

IoResult<void> write_u32(common::Write& out, uint32_t value) {
  uint8_t bytes[4];
  common::store_le(value, bytes);
  return out.write_all(bytes);
}

// The byte length of the record starting at `bytes`[0].
size_t record_len(std::span<const uint8_t> bytes) { return 1 + (bytes[0] & 0x3F); }

// Walks the records of `bytes`, calling visit(new row, record bytes, is a
// NewDoc) for each, where the new row is row_mapping[r] of the last NewDoc (r).
template <class Visit>
void for_each_remapped(std::span<const uint32_t> row_mapping, std::span<const uint8_t> bytes,
                       Visit&& visit) {
  uint32_t current = 0;
  while (!bytes.empty()) {
    const size_t len = record_len(bytes);
    // Bit 0x80 has to be clear, and the length must fit in what is left; otherwise first() and
    // subspan() below would run past the buffer. Bit 0x40 tells a value (set) from a NewDoc
    // (clear).
    SKELVAN_CHECK((bytes[0] & 0x80) == 0 && len <= bytes.size(), "Invalid op metadata byte");
    const std::span<const uint8_t> record = bytes.first(len);
    const bool new_doc = (bytes[0] & 0x40) == 0;
    if (new_doc) {
      std::span<const uint8_t> cursor = record;
      // Decoding advances the span it is given, so it works on a copy and `record` stays whole for
      // the visitor. The bool argument plays no part here, since this branch sees only NewDoc
      // records, which carry a row and no value.
      const uint32_t old_row = std::get<0>(next_operation<bool>(cursor)->op).row;
      SKELVAN_CHECK(old_row < row_mapping.size(), "row mapping does not cover a recorded row");
      current = row_mapping[old_row];
    }
    visit(current, record, new_doc);
    bytes = bytes.subspan(len);
  }
}

// Rewrites the records of `buffer` for the rows of `row_mapping`: each
// NewDoc (r) becomes NewDoc (row_mapping[r]), values follow their row, and
// the records are stably ordered by their new row. A counting sort: one pass
// sizes each new row's bytes, a second places every record, so the cost is
// linear in the records and the rows.
void remap_records(std::span<const uint32_t> row_mapping, std::vector<uint8_t>& buffer,
                   std::vector<uint8_t>& scratch, std::vector<size_t>& row_offsets) {
  // Slot row + 1 first collects the byte size of `row`; the running sum then turns slot `row` into
  // the place where that row starts. If new row 0 takes 5 bytes and new row 1 takes 3, {0, 5, 3}
  // becomes {0, 5, 8}: row 0 fills bytes 0 to 4 and row 1 bytes 5 to 7.
  row_offsets.assign(row_mapping.size() + 1, 0);
  // A NewDoc is encoded afresh because its new row number may need another number of bytes than
  // the old one. Both passes size it through this same function, so the space reserved matches the
  // space used.
  const auto new_doc_bytes = [](uint32_t row) {
    RecordBytes bytes;
    append_new_doc(row, bytes);
    return bytes;
  };
  for_each_remapped(row_mapping, buffer, [&](uint32_t row, std::span<const uint8_t> record, bool new_doc) {
    // New rows may lie beyond the number of old rows. With the mapping {0, 5} the table starts
    // with 3 slots; row 5 grows it to 7, so that slot 6, its row + 1, exists.
    if (row >= row_offsets.size() - 1) row_offsets.resize(size_t{row} + 2, 0);
    row_offsets[row + 1] += new_doc ? new_doc_bytes(row).len : record.size();
  });
  for (size_t i = 1; i < row_offsets.size(); ++i) row_offsets[i] += row_offsets[i - 1];
  scratch.resize(row_offsets.back());
  // Slot `row` now serves as the write position of that row and moves on after each record.
  // Visiting the records in the same order as before keeps the values behind their NewDoc and in
  // the order they were recorded.
  for_each_remapped(row_mapping, buffer, [&](uint32_t row, std::span<const uint8_t> record, bool new_doc) {
    if (new_doc) {
      const RecordBytes bytes = new_doc_bytes(row);
      std::memcpy(scratch.data() + row_offsets[row], bytes.bytes.data(), bytes.len);
      row_offsets[row] += bytes.len;
    } else {
      std::memcpy(scratch.data() + row_offsets[row], record.data(), record.size());
      row_offsets[row] += record.size();
    }
  });
  // The result ends up in `buffer`, and the old storage stays in `scratch` to be reused for the
  // next column.
  buffer.swap(scratch);
}

// Decodes `records` (values of type V, each turned into an Out by `convert`)
// into the index parts of a column of `cardinality` over `num_rows` rows and
// into `values`.
template <class V, class Out, class Convert>
void build_parts(std::span<const uint8_t> records, Cardinality cardinality, uint32_t num_rows,
                 Convert&& convert, ColumnParts& parts, std::vector<Out>& values) {
  // Only the vector passed as `values` is cleared. The other one in `parts` may still hold an
  // earlier column's entries, so the caller must write out the vector it passed.
  values.clear();
  parts.rows.clear();
  parts.start_offsets.clear();
  while (auto op = next_operation<V>(records)) {
    if (const auto* new_doc = std::get_if<0>(&op->op)) {
      // A full column needs no index entries, so its NewDoc records are passed over.
      if (cardinality == Cardinality::kOptional) {
        parts.rows.push_back(new_doc->row);
      } else if (cardinality == Cardinality::kMultivalued) {
        const auto count = static_cast<uint32_t>(values.size());
        // Growing the table to row + 1 entries also gives skipped rows the current count, which
        // makes them empty. With two values in row 0, one in row 3 and 5 rows in all, it goes from
        // {0} to {0, 2, 2, 2} and ends as {0, 2, 2, 2, 3, 3}; row r owns the values from entry r
        // up to entry r + 1. This needs rows in rising order, since a lower row would cut entries
        // off, and is why remap_records sorts the records first.
        parts.start_offsets.resize(size_t{new_doc->row} + 1, count);
      }
    } else {
      values.push_back(convert(std::get<1>(op->op)));
    }
  }
  if (cardinality == Cardinality::kMultivalued) {
    // Closes the last row that has values and marks the rows after it as empty. A column without
    // records still gets num_rows + 1 zeros.
    parts.start_offsets.resize(size_t{num_rows} + 1, static_cast<uint32_t>(values.size()));
  }
}

template <class V, class Convert>
void build_parts(std::span<const uint8_t> records, Cardinality cardinality, uint32_t num_rows,
                 Convert&& convert, ColumnParts& parts) {
  build_parts<V>(records, cardinality, num_rows, std::forward<Convert>(convert), parts, parts.values);
}

// Writes the column index of `parts`; gives its byte length.
IoResult<uint32_t> write_index(const ColumnParts& parts, Cardinality cardinality, uint32_t num_rows,
                               common::Write& out) {
  // build_parts fills at most one of these two vectors, the one that belongs to the cardinality;
  // the other is empty and goes unused.
  const SliceIterable<uint32_t> rows(parts.rows);
  const SliceIterable<uint32_t> offsets(parts.start_offsets);
  const SerializableColumnIndex index =
      cardinality == Cardinality::kFull       ? SerializableColumnIndex::full()
      : cardinality == Cardinality::kOptional ? SerializableColumnIndex::optional(rows, num_rows)
                                              : SerializableColumnIndex::multivalued(offsets);
  return serialize_column_index(index, out);
}

// Writes the column index, the values and the index length.
IoResult<void> write_u64_body(const ColumnParts& parts, Cardinality cardinality, uint32_t num_rows,
                              common::Write& out) {
  // The index length is known only once the index is written, and it goes at the very end, so the
  // split can be found from the tail of the body. An index of 10 bytes with 30 bytes of values
  // gives a body of 44 bytes whose last four hold 10.
  auto index_len = write_index(parts, cardinality, num_rows, out);
  if (!index_len) return std::unexpected(index_len.error());
  const SliceIterable<uint64_t> values(parts.values);
  if (auto done = serialize_u64_based_column_values(values, kColumnValuesCodecs, out); !done) {
    return done;
  }
  return write_u32(out, *index_len);
}

// Writes the column index, the addresses in the compact-space codec and the
// index length.
IoResult<void> write_u128_body(const ColumnParts& parts, Cardinality cardinality,
                               uint32_t num_rows, common::Write& out) {
  auto index_len = write_index(parts, cardinality, num_rows, out);
  if (!index_len) return std::unexpected(index_len.error());
  const SliceIterable<uint128> values(parts.addresses);
  if (auto done = serialize_column_values_u128(values, out); !done) return done;
  return write_u32(out, *index_len);
}

// The u64 image of `value` in a numerical column of type `type`.
uint64_t numerical_image(NumericalType type, const NumericalValue& value) {
  // Records of one column may hold values of different numerical types, while the column is
  // written as one type; coercing first brings them all to that type, so the accessor used below
  // fits.
  const NumericalValue v = value.coerce(type);
  switch (type) {
    case NumericalType::kI64:
      return MonotonicallyMappableToU64<int64_t>::to_u64(v.as_i64());
    case NumericalType::kU64:
      return v.as_u64();
    case NumericalType::kF64:
      return MonotonicallyMappableToU64<double>::to_u64(v.as_f64());
  }
  return 0;
}

// The 32-bit float key of a sort value, ordered as IEEE 754 total order.
int32_t total_order_key(float f) {
  // The shift spreads the sign bit, giving a mask of 0 for positive floats and 0x7FFFFFFF for
  // negative ones. Flipping the bits below the sign reverses the order of the negatives, which
  // would otherwise compare backwards as integers: -1.0 (0xBF800000) becomes 0xC07FFFFF and -2.0
  // (0xC0000000) becomes 0xBFFFFFFF, which is smaller. -0.0 becomes -1 and so sorts just below
  // +0.0.
  int32_t bits = std::bit_cast<int32_t>(f);
  bits ^= static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
  return bits;
}

}  // namespace

// One map entry waiting to be written. `name` and `state` point into the map, so the map must stay
// unchanged while the list made by serialize() is in use.
struct ColumnarWriter::PendingColumn {
  std::vector<uint8_t> key;       // the column's directory key, the sort key
  std::span<const uint8_t> name;  // inside its map's arena
  ColumnType type;
  stacker::Addr state;            // the column state, inside its map's arena
};

void ColumnarWriter::record_numerical(uint32_t row, std::string_view name, NumericalValue value) {
  check_name(name);
  with_column<NumericalColumnWriter>(numerical_map_, name, [&](NumericalColumnWriter& column) {
    // The state has to see each value, because serialize() later asks it for the single type in
    // which the whole column is written.
    column.observe(value);
    column.column.record(row, value, arena_);
  });
}

void ColumnarWriter::record_datetime(uint32_t row, std::string_view name, common::DateTime value) {
  check_name(name);
  with_column<ColumnWriter>(datetime_map_, name, [&](ColumnWriter& column) {
    // Stored as an I64 numerical value, which lets sort_order() decode date and numerical columns
    // with the same loop.
    column.record(row, NumericalValue::i64(value.into_timestamp_nanos()), arena_);
  });
}

void ColumnarWriter::record_bool(uint32_t row, std::string_view name, bool value) {
  check_name(name);
  with_column<ColumnWriter>(bool_map_, name,
                            [&](ColumnWriter& column) { column.record(row, value, arena_); });
}

void ColumnarWriter::record_ip_addr(uint32_t row, std::string_view name, const Ipv6Addr& value) {
  check_name(name);
  with_column<ColumnWriter>(ip_addr_map_, name,
                            [&](ColumnWriter& column) { column.record(row, value, arena_); });
}

void ColumnarWriter::record_str(uint32_t row, std::string_view name, std::string_view value) {
  record_str_or_bytes(str_map_, row, name, common::as_byte_span(value));
}

void ColumnarWriter::record_bytes(uint32_t row, std::string_view name,
                                  std::span<const uint8_t> value) {
  check_name(name);
  record_str_or_bytes(bytes_map_, row, name, value);
}

void ColumnarWriter::record_str_or_bytes(stacker::ArenaHashMap& map, uint32_t row,
                                         std::string_view name, std::span<const uint8_t> value) {
  with_column<StrOrBytesColumnWriter>(
      map, name, [&] { return new_str_or_bytes_column(); },
      [&](StrOrBytesColumnWriter& column) {
        // The dictionary is looked up only here, after with_column has made the state of a new
        // column, since making it may grow dictionaries_ and move its elements. The record keeps
        // just the id; serialize_str_or_bytes replaces it by the term's ordinal.
        const UnorderedId id = dictionaries_[column.dictionary_slot].get_or_allocate_id(value, arena_);
        column.column.record(row, id, arena_);
      });
}

StrOrBytesColumnWriter ColumnarWriter::new_str_or_bytes_column() {
  StrOrBytesColumnWriter column;
  // Taken before the new dictionary is added, so it is that dictionary's index: with two
  // dictionaries present, the new column gets slot 2. A slot number stays valid when the vector
  // grows, and slots are not reused or removed.
  column.dictionary_slot = static_cast<uint32_t>(dictionaries_.size());
  dictionaries_.emplace_back();
  return column;
}

void ColumnarWriter::record_column_type(std::string_view name, ColumnType type,
                                        bool sort_values_within_row) {
  check_name(name);
  SKELVAN_CHECK(!sort_values_within_row || type == ColumnType::kBytes || type == ColumnType::kStr,
                "sort_values_within_row is only allowed for Bytes and Str columns");
  switch (type) {
    case ColumnType::kI64:
    case ColumnType::kU64:
    case ColumnType::kF64:
      with_column<NumericalColumnWriter>(numerical_map_, name, [&](NumericalColumnWriter& column) {
        // The cast relies on the three numerical column types having the same codes as the
        // NumericalType values. Renumbering one enum alone would force columns to the wrong type.
        column.force(static_cast<NumericalType>(column_type_code(type)));
      });
      return;
    case ColumnType::kBytes:
    case ColumnType::kStr:
      // The flag is overwritten on each call, so the last call for a name decides; values already
      // recorded are kept.
      with_column<StrOrBytesColumnWriter>(
          type == ColumnType::kStr ? str_map_ : bytes_map_, name,
          [&] { return new_str_or_bytes_column(); },
          [&](StrOrBytesColumnWriter& column) { column.sort_values_within_row = sort_values_within_row; });
      return;
    case ColumnType::kBool:
      // The empty update is enough: with_column stores a default state for a new name, and
      // serialize() writes whatever the maps list.
      with_column<ColumnWriter>(bool_map_, name, [](ColumnWriter&) {});
      return;
    case ColumnType::kIpAddr:
      with_column<ColumnWriter>(ip_addr_map_, name, [](ColumnWriter&) {});
      return;
    case ColumnType::kDateTime:
      with_column<ColumnWriter>(datetime_map_, name, [](ColumnWriter&) {});
      return;
  }
}

size_t ColumnarWriter::mem_usage() const {
  size_t total = arena_.mem_usage();
  for (const stacker::ArenaHashMap* map :
       {&numerical_map_, &datetime_map_, &bool_map_, &ip_addr_map_, &bytes_map_, &str_map_}) {
    total += map->mem_usage();
  }
  // The terms themselves lie in arena_ and are already counted there; this adds what the builders
  // hold besides.
  for (const DictionaryBuilder& dictionary : dictionaries_) total += dictionary.mem_usage();
  return total;
}

size_t ColumnarWriter::bytes_held() const {
  size_t total = arena_.bytes_held();
  for (const stacker::ArenaHashMap* map :
       {&numerical_map_, &datetime_map_, &bool_map_, &ip_addr_map_, &bytes_map_, &str_map_}) {
    total += map->bytes_held();
  }
  for (const DictionaryBuilder& dictionary : dictionaries_) total += dictionary.mem_usage();
  return total;
}

std::vector<uint32_t> ColumnarWriter::sort_order(std::string_view name, uint32_t num_rows,
                                                 bool reversed) const {
  std::optional<ColumnWriter> column;
  // A numerical column takes precedence when a date column has the same name.
  if (auto numerical = numerical_map_.get<NumericalColumnWriter>(name)) {
    column = numerical->column;
  } else {
    column = datetime_map_.get<ColumnWriter>(name);
  }
  if (!column) return {};
  std::vector<uint8_t> records;
  column->read_records(arena_, records);
  // Holds one pair per row with no gaps, so its size is always the next row still to be filled.
  // Both loops that add missing rows depend on this.
  std::vector<std::pair<float, uint32_t>> pairs;
  pairs.reserve(num_rows);
  std::span<const uint8_t> rest(records);
  bool row_has_value = true;  // whether the current row already gave its value
  uint32_t row = 0;
  while (auto op = next_operation<NumericalValue>(rest)) {
    if (const auto* new_doc = std::get_if<0>(&op->op)) {
      row = new_doc->row;
      row_has_value = false;
      continue;
    }
    if (row_has_value) continue;  // only a row's first value counts
    row_has_value = true;
    const NumericalValue& v = std::get<1>(op->op);
    const double d = v.type() == NumericalType::kI64   ? static_cast<double>(v.as_i64())
                     : v.type() == NumericalType::kU64 ? static_cast<double>(v.as_u64())
                                                       : v.as_f64();
    // Fills the rows skipped since the last value. With values in rows 1 and 3 of 5, row 0 is
    // added before row 1, row 2 before row 3, and the loop after the records adds row 4.
    for (auto missing = static_cast<uint32_t>(pairs.size()); missing < row; ++missing) {
      pairs.emplace_back(0.0f, missing);
    }
    // Narrowing to float makes close large numbers equal: 16777216 and 16777217 give the same key,
    // and the stable sort then leaves them in row order.
    pairs.emplace_back(static_cast<float>(d), row);
  }
  for (auto missing = static_cast<uint32_t>(pairs.size()); missing < num_rows; ++missing) {
    pairs.emplace_back(0.0f, missing);
  }
  // Sorting with the opposite comparison, rather than reversing an ascending result, keeps ties in
  // row order. If rows 0 and 2 hold 1.0 and row 1 holds 5.0, ascending gives 0, 2, 1 and reversed
  // gives 1, 0, 2.
  if (reversed) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
      return total_order_key(a.first) > total_order_key(b.first);
    });
  } else {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
      return total_order_key(a.first) < total_order_key(b.first);
    });
  }
  // Entry i is the old row that belongs at place i, the inverse of the row_mapping serialize()
  // takes. An order of {2, 0, 1} corresponds to the mapping {1, 2, 0}.
  std::vector<uint32_t> order;
  order.reserve(pairs.size());
  for (const auto& pair : pairs) order.push_back(pair.second);
  return order;
}

IoResult<void> ColumnarWriter::serialize(uint32_t num_rows,
                                         std::optional<std::span<const uint32_t>> row_mapping,
                                         common::Write& output) {
  std::vector<PendingColumn> columns;
  const auto list = [&](const stacker::ArenaHashMap& map, auto type_of) {
    for (const auto& entry : map.iter()) {
      PendingColumn column{{}, entry.key, type_of(entry.value_addr), entry.value_addr};
      prepare_key(column.name, column.type, column.key);
      columns.push_back(std::move(column));
    }
  };
  list(numerical_map_, [&](stacker::Addr addr) {
    // The type is part of the directory key, so it has to be final before the columns are sorted;
    // this is why no value may be recorded from here on.
    return column_type_of(numerical_map_.read<NumericalColumnWriter>(addr).numerical_type());
  });
  list(bytes_map_, [](stacker::Addr) { return ColumnType::kBytes; });
  list(str_map_, [](stacker::Addr) { return ColumnType::kStr; });
  list(bool_map_, [](stacker::Addr) { return ColumnType::kBool; });
  list(ip_addr_map_, [](stacker::Addr) { return ColumnType::kIpAddr; });
  list(datetime_map_, [](stacker::Addr) { return ColumnType::kDateTime; });
  // Sorting by key is sorting by (name, type) for names without byte 0. A
  // name with byte 0 (record_str does not refuse one) can meet another
  // column's key; the first of them is kept, so the directory stays valid.
  std::stable_sort(columns.begin(), columns.end(),
                   [](const PendingColumn& a, const PendingColumn& b) { return a.key < b.key; });
  // unique() removes only neighbours, so it depends on the sort above. String columns named "x\0y"
  // and "x0y" both have the key 78 30 79 00 04, and only the one listed first is written.
  columns.erase(std::unique(columns.begin(), columns.end(),
                            [](const PendingColumn& a, const PendingColumn& b) { return a.key == b.key; }),
                columns.end());

  ColumnarSerializer serializer(output);
  ColumnParts parts;
  for (const PendingColumn& column : columns) {
    // A body has to be finalized before the next column starts, since the directory range of a
    // column is the stretch of output written in between. A failed write returns at once and
    // leaves the bytes already written in `output`.
    ColumnSerializer body = serializer.start_serialize_column(column.name, column.type);
    if (auto done = serialize_column(column, num_rows, row_mapping, parts, body); !done) return done;
    if (auto done = body.finalize(); !done) return done;
  }
  return std::move(serializer).finalize(num_rows);
}

// Replaces whatever record_buffer_ held, so build_parts must run before another column is loaded.
// Callers ask the returned column for its cardinality, which comes from the records as they were
// before remapping; it still fits afterwards only if row_mapping gives each old row a new row of
// its own.
const ColumnWriter& ColumnarWriter::load_records(const ColumnWriter& column,
                                                 std::optional<std::span<const uint32_t>> row_mapping) {
  record_buffer_.clear();
  column.read_records(arena_, record_buffer_);
  if (row_mapping) remap_records(*row_mapping, record_buffer_, remap_buffer_, remap_offsets_);
  return column;
}

IoResult<void> ColumnarWriter::serialize_column(const PendingColumn& pending, uint32_t num_rows,
                                                std::optional<std::span<const uint32_t>> row_mapping,
                                                ColumnParts& parts, common::Write& out) {
  switch (pending.type) {
    case ColumnType::kI64:
    case ColumnType::kU64:
    case ColumnType::kF64: {
      const auto state = numerical_map_.read<NumericalColumnWriter>(pending.state);
      const NumericalType type = state.numerical_type();
      const Cardinality cardinality = load_records(state.column, row_mapping).cardinality(num_rows);
      build_parts<NumericalValue>(record_buffer_, cardinality, num_rows,
                                  [type](const NumericalValue& v) { return numerical_image(type, v); },
                                  parts);
      return write_u64_body(parts, cardinality, num_rows, out);
    }
    case ColumnType::kDateTime: {
      const auto state = datetime_map_.read<ColumnWriter>(pending.state);
      const Cardinality cardinality = load_records(state, row_mapping).cardinality(num_rows);
      build_parts<NumericalValue>(
          record_buffer_, cardinality, num_rows,
          [](const NumericalValue& v) { return MonotonicallyMappableToU64<int64_t>::to_u64(v.as_i64()); },
          parts);
      return write_u64_body(parts, cardinality, num_rows, out);
    }
    case ColumnType::kBool: {
      const auto state = bool_map_.read<ColumnWriter>(pending.state);
      const Cardinality cardinality = load_records(state, row_mapping).cardinality(num_rows);
      build_parts<bool>(record_buffer_, cardinality, num_rows,
                        [](bool v) { return uint64_t{v ? 1u : 0u}; }, parts);
      return write_u64_body(parts, cardinality, num_rows, out);
    }
    case ColumnType::kIpAddr: {
      const auto state = ip_addr_map_.read<ColumnWriter>(pending.state);
      const Cardinality cardinality = load_records(state, row_mapping).cardinality(num_rows);
      // Addresses need 128 bits, so they go to parts.addresses, the vector that write_u128_body
      // reads.
      build_parts<Ipv6Addr>(
          record_buffer_, cardinality, num_rows,
          [](const Ipv6Addr& v) { return MonotonicallyMappableToU128<Ipv6Addr>::to_u128(v); },
          parts, parts.addresses);
      return write_u128_body(parts, cardinality, num_rows, out);
    }
    case ColumnType::kBytes:
    case ColumnType::kStr: {
      const stacker::ArenaHashMap& map = pending.type == ColumnType::kStr ? str_map_ : bytes_map_;
      const auto state = map.read<StrOrBytesColumnWriter>(pending.state);
      return serialize_str_or_bytes(state, num_rows, row_mapping, parts, out);
    }
  }
  return {};
}

IoResult<void> ColumnarWriter::serialize_str_or_bytes(
    const StrOrBytesColumnWriter& state, uint32_t num_rows,
    std::optional<std::span<const uint32_t>> row_mapping, ColumnParts& parts, common::Write& out) {
  // Counts the dictionary's bytes as they pass through to `out`, because that length is written
  // only at the end of the body.
  common::CountingWriter<common::Write*> counting(&out);
  // The dictionary must be written before the values, as writing it yields the table from id to
  // ordinal that they need. If that table is {1, 0}, a record with id 0 is stored as 1.
  auto ordinals = dictionaries_[state.dictionary_slot].serialize(arena_, counting);
  if (!ordinals) return std::unexpected(ordinals.error());
  const auto dictionary_len = static_cast<uint32_t>(counting.written_bytes());
  const Cardinality cardinality = load_records(state.column, row_mapping).cardinality(num_rows);
  build_parts<UnorderedId>(record_buffer_, cardinality, num_rows,
                           [&](UnorderedId id) { return uint64_t{(*ordinals)[id.id]}; }, parts);
  // Other cardinalities have at most one value per row and need no sorting. It runs on ordinals,
  // after the ids are replaced, and within each row only, so the start offsets stay right: with
  // offsets {0, 3, 4}, the values {5, 1, 2, 0} become {1, 2, 5, 0}. Repeated values are kept.
  if (cardinality == Cardinality::kMultivalued && state.sort_values_within_row) {
    for (size_t row = 0; row + 1 < parts.start_offsets.size(); ++row) {
      std::sort(parts.values.begin() + parts.start_offsets[row],
                parts.values.begin() + parts.start_offsets[row + 1]);
    }
  }
  // The finished body is the dictionary, the column index, the ordinals, the index length and the
  // dictionary length, so both lengths can be read from the end.
  if (auto done = write_u64_body(parts, cardinality, num_rows, out); !done) return done;
  return write_u32(out, dictionary_len);
}

}  // namespace skelvan::columnar
