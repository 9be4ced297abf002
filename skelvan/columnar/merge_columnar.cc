/*
 * Merges the columns of several columnar sources into one output, one group of matching columns at
 * a time. merge_columnar() first checks the row order against the sources, then opens each group,
 * settles its merged type, coerces its columns to that type and picks a body writer by type. The
 * body writers keep one entry per source, in source order, with an empty index standing in where a
 * source lacks the column, because the row order addresses sources by ordinal. The first error
 * ends the merge.
 */
#include "skelvan/columnar/merge_columnar.h"

#include <memory>
#include <utility>
#include <vector>

#include "skelvan/columnar/codec_type.h"
#include "skelvan/columnar/column_index_serializer.h"
#include "skelvan/columnar/columnar_serializer.h"
#include "skelvan/columnar/merge_dict_column.h"
#include "skelvan/columnar/merged_column_index.h"
#include "skelvan/columnar/merged_column_values.h"
#include "skelvan/columnar/monotonic_mapping_column.h"
#include "skelvan/columnar/u128_based_column_values.h"
#include "skelvan/columnar/u64_based_column_values.h"
#include "skelvan/common/little_endian.h"

namespace skelvan::columnar {

namespace {

IoError invalid_input(std::string text) {
  return IoError::make(IoErrorKind::kInvalidInput, std::move(text));
}

IoResult<void> write_u32(common::Write& out, uint32_t value) {
  uint8_t bytes[4];
  common::store_le(value, bytes);
  return out.write_all(bytes);
}

// `column` with its values seen through the stored-image mapping of T.
template <class T>
Column<typename StrictlyMonotonicMappingToInternal<T>::Out> to_internal(const Column<T>& column) {
  using Mapping = StrictlyMonotonicMappingToInternal<T>;
  using Values = MonotonicMappingColumn<std::shared_ptr<const ColumnValues<T>>, Mapping>;
  // The mapping changes values and not which rows hold them, so the index is carried over as it
  // is.
  return Column<typename Mapping::Out>(column.index(),
                                       std::make_shared<const Values>(column.values()));
}

// Checks that `order` names only sources and rows the readers have.
IoResult<void> check_row_order(const MergeRowOrder& order, std::span<const uint32_t> num_rows) {
  // A stack order takes each source whole, so each range must span exactly as many rows as its
  // source has. A reversed range is refused by its own test, whatever num_rows_of() gives for it.
  if (const StackMergeOrder* stack = order.stack()) {
    if (stack->num_sources() != num_rows.size()) {
      return std::unexpected(invalid_input("The row order does not match the sources."));
    }
    for (uint32_t i = 0; i < num_rows.size(); ++i) {
      if (stack->end(i) < stack->start(i) || stack->num_rows_of(i) != num_rows[i]) {
        return std::unexpected(invalid_input("The row order does not match the sources."));
      }
    }
    return {};
  }
  // An order that is not a stack must be a shuffled one; the dereference relies on that.
  const ShuffledMergeOrder& shuffled = *order.shuffled();
  if (shuffled.alive_bitsets().size() != num_rows.size()) {
    return std::unexpected(invalid_input("The row order does not match the sources."));
  }
  for (const RowAddr& addr : shuffled.new_row_id_to_old_row_id()) {
    // The source is tested first because it indexes num_rows. With sources of 3 and 5 rows, source
    // 1 row 4 passes, while source 0 row 3 and source 2 row 0 are refused.
    if (addr.segment_ord >= num_rows.size() || addr.row_id >= num_rows[addr.segment_ord]) {
      return std::unexpected(invalid_input("The row order names a row the sources do not have."));
    }
  }
  return {};
}

// The body of a Bool, I64, U64, F64 or DateTime column: index, u64 images of
// the values, index length.
IoResult<void> write_u64_column(const std::vector<std::optional<DynamicColumn>>& columns,
                                std::span<const uint32_t> num_rows, const MergeRowOrder& order,
                                common::Write& out) {
  std::vector<ColumnIndex> indexes;
  std::vector<std::shared_ptr<const ColumnValues<uint64_t>>> values;
  for (size_t source = 0; source < columns.size(); ++source) {
    std::optional<Column<uint64_t>> column;
    if (columns[source]) column = dynamic_column_to_u64_monotonic(*columns[source]);
    // A source without the column still adds an index, empty but of its full row count, and a null
    // value pointer. Skipping it would shift the later sources to wrong ordinals.
    indexes.push_back(column ? column->index() : ColumnIndex::empty(num_rows[source]));
    values.push_back(column ? column->values() : nullptr);
  }
  // Must come before the merged values are built, since they take `indexes` by move.
  const MergedColumnIndex index = merge_column_index(indexes, order);
  auto index_len = serialize_column_index(index.serializable(), out);
  if (!index_len) return std::unexpected(index_len.error());
  const MergedColumnValues<uint64_t> merged(std::move(indexes), std::move(values), order);
  if (auto done = serialize_u64_based_column_values(merged, kColumnValuesCodecs, out); !done) {
    return done;
  }
  // The length goes last, after the values, because it is known only once the index is written. An
  // index of 20 bytes means that the values start at byte 20 of the body and end 4 bytes before
  // its end.
  return write_u32(out, *index_len);
}

// The body of an IpAddr column: index, the addresses in the compact-space
// encoding, index length.
IoResult<void> write_ip_addr_column(const std::vector<std::optional<DynamicColumn>>& columns,
                                    std::span<const uint32_t> num_rows, const MergeRowOrder& order,
                                    common::Write& out) {
  std::vector<ColumnIndex> indexes;
  std::vector<std::shared_ptr<const ColumnValues<uint128>>> values;
  for (size_t source = 0; source < columns.size(); ++source) {
    // Null both when the source lacks the column and when its column holds another type; either
    // way the source counts as empty.
    const auto* column =
        columns[source] ? std::get_if<Column<Ipv6Addr>>(&columns[source]->variant()) : nullptr;
    if (!column) {
      indexes.push_back(ColumnIndex::empty(num_rows[source]));
      values.push_back(nullptr);
      continue;
    }
    // The addresses are merged as uint128 images, the form that the u128 serializer takes.
    Column<uint128> images = to_internal(*column);
    indexes.push_back(images.index());
    values.push_back(images.values());
  }
  const MergedColumnIndex index = merge_column_index(indexes, order);
  auto index_len = serialize_column_index(index.serializable(), out);
  if (!index_len) return std::unexpected(index_len.error());
  // Moves `indexes` away, so the merged index is built and written before this point.
  const MergedColumnValues<uint128> merged(std::move(indexes), std::move(values), order);
  if (auto done = serialize_column_values_u128(merged, out); !done) return done;
  return write_u32(out, *index_len);
}

// The body of a Str or Bytes column, through the dictionary merge.
IoResult<void> write_bytes_column(std::vector<std::optional<DynamicColumn>>& columns,
                                  std::span<const uint32_t> num_rows, const MergeRowOrder& order,
                                  common::Write& out) {
  std::vector<ColumnIndex> indexes;
  // Starts with none for every source; an entry is filled only where the source has a string or
  // byte column, and the rest mark sources that add nothing.
  std::vector<std::optional<BytesColumn>> bytes_columns(columns.size());
  for (size_t source = 0; source < columns.size(); ++source) {
    if (columns[source]) {
      if (const auto* str = std::get_if<StrColumn>(&columns[source]->variant())) {
        // A string column is merged through the byte column beneath it, so both types share the
        // path below.
        bytes_columns[source] = str->bytes_column();
      } else if (const auto* bytes = std::get_if<BytesColumn>(&columns[source]->variant())) {
        bytes_columns[source] = *bytes;
      }
    }
    // The rows are indexed on the column of ordinals, so its index tells which rows hold a term.
    indexes.push_back(bytes_columns[source] ? bytes_columns[source]->ords().index()
                                            : ColumnIndex::empty(num_rows[source]));
  }
  const MergedColumnIndex index = merge_column_index(indexes, order);
  // The index is handed on unwritten here, unlike in the two writers above, which serialize it
  // themselves.
  return merge_bytes_or_str_column(index.serializable(), bytes_columns, order, out);
}

IoResult<void> write_column_body(ColumnType type,
                                 std::vector<std::optional<DynamicColumn>>& columns,
                                 std::span<const uint32_t> num_rows, const MergeRowOrder& order,
                                 common::Write& out) {
  // Chosen by the merged type, not by what each source held. The columns must already be coerced:
  // the address and byte writers take a column of a foreign type for a missing one.
  switch (type) {
    case ColumnType::kI64:
    case ColumnType::kU64:
    case ColumnType::kF64:
    case ColumnType::kBool:
    case ColumnType::kDateTime:
      return write_u64_column(columns, num_rows, order, out);
    case ColumnType::kIpAddr:
      return write_ip_addr_column(columns, num_rows, order, out);
    case ColumnType::kBytes:
    case ColumnType::kStr:
      return write_bytes_column(columns, num_rows, order, out);
  }
  return {};
}

}  // namespace

std::optional<Column<uint64_t>> dynamic_column_to_u64_monotonic(const DynamicColumn& column) {
  return std::visit(
      [](const auto& c) -> std::optional<Column<uint64_t>> {
        using C = std::remove_cvref_t<decltype(c)>;
        // The test is made at compile time, so to_internal() is not instantiated here for types
        // without a u64 image, such as addresses, whose images are uint128. A type added to this
        // list needs a mapping whose output is uint64_t.
        if constexpr (std::is_same_v<C, Column<bool>> || std::is_same_v<C, Column<int64_t>> ||
                      std::is_same_v<C, Column<uint64_t>> || std::is_same_v<C, Column<double>> ||
                      std::is_same_v<C, Column<common::DateTime>>) {
          return to_internal(c);
        } else {
          return std::nullopt;
        }
      },
      column.variant());
}

IoResult<void> merge_columnar(std::span<const ColumnarReader> readers,
                              std::span<const RequiredColumn> required_columns, MergeRowOrder order,
                              common::Write& output) {
  std::vector<uint32_t> num_rows;
  num_rows.reserve(readers.size());
  for (const ColumnarReader& reader : readers) num_rows.push_back(reader.num_rows());
  // Runs before the serializer exists, so a bad order is refused with nothing written to `output`.
  // The later steps index sources and rows by this order without checking it again here.
  if (auto checked = check_row_order(order, num_rows); !checked) return checked;

  ColumnarSerializer serializer(output);
  auto groups = group_columns_for_merge(readers, required_columns);
  if (!groups) return std::unexpected(groups.error());
  for (const auto& [key, handle] : *groups) {
    auto grouped = handle.open(order, num_rows);
    if (!grouped) return std::unexpected(grouped.error());
    // Left before a column is started, so an empty group puts no body in the output.
    if (grouped->is_empty()) continue;
    const ColumnType type = grouped->column_type_after_merge();
    // Works on the group's own columns in place, and the body writer below reads the same ones.
    // The type must be settled first, as it is the target of the coercion.
    if (auto coerced = coerce_columns(type, grouped->columns()); !coerced) return coerced;
    // `body` is itself the writer that the column is written through. It must be finalized before
    // the next group starts its column; a failed body returns without that step.
    ColumnSerializer body = serializer.start_serialize_column(key.first, type);
    if (auto done = write_column_body(type, grouped->columns(), num_rows, order, body); !done) {
      return done;
    }
    if (auto done = body.finalize(); !done) return done;
  }
  // Uses up the serializer, so it can only come after the last column. The row count is that of
  // the merged order, not the sum over the sources, which differs when a shuffled order leaves
  // rows out.
  return std::move(serializer).finalize(order.num_rows());
}

}  // namespace skelvan::columnar
