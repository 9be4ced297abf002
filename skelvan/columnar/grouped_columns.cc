/*
 * Prepares the columns of several columnar files for merging into one column per name and type
 * category. group_columns_for_merge collects unopened handles into groups,
 * GroupedColumnsHandle::open reads and checks them, column_type_after_merge settles the type of a
 * group, and coerce_columns brings its columns to that type. Throughout, a column's position in a
 * group's vector is the number of its source, and an empty slot means that the source contributes
 * nothing.
 */
#include "skelvan/columnar/grouped_columns.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "skelvan/columnar/merged_column_index.h"
#include "skelvan/columnar/numerical_value.h"

namespace skelvan::columnar {

namespace {

IoError invalid_input(std::string text) {
  return IoError::make(IoErrorKind::kInvalidInput, std::move(text));
}

// Joins several lambdas into one overload set for std::visit. A lambda naming an exact column type
// is preferred over a generic one, which acts as the fallback.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// The term-ordinal column of a string or byte column; the column itself
// for the others.
template <class Fn>
decltype(auto) visit_u64_view(const DynamicColumn& column, Fn&& fn) {
  // The decltype(auto) returns keep references as references. column_index_of depends on this to
  // return the index inside the column; a by-value return here would leave it with a dangling
  // reference.
  return std::visit(
      Overloaded{
          [&](const BytesColumn& c) -> decltype(auto) { return fn(c.ords()); },
          [&](const StrColumn& c) -> decltype(auto) { return fn(c.bytes_column().ords()); },
          [&](const auto& c) -> decltype(auto) { return fn(c); },
      },
      column.variant());
}

// Whether the column's index covers `num_rows` rows and refers to exactly
// the value rows its values hold, each once and in order: the merge copies
// every document's values, so offsets that go back or run past the values
// would hand documents values that are not theirs.
bool covers_rows(const ColumnIndex& index, uint32_t num_values, uint32_t num_rows) {
  switch (index.kind()) {
    case ColumnIndexKind::kEmpty:
      return num_values == 0;
    case ColumnIndexKind::kFull:
      return num_values == num_rows;
    case ColumnIndexKind::kOptional: {
      const OptionalIndex& optional = *index.optional_index();
      // With 4 rows and a value only in row 2, the index must report 4 rows and 1 non-null, and
      // the values must hold exactly 1 entry.
      return optional.num_rows() == num_rows && optional.num_non_nulls() == num_values;
    }
    case ColumnIndexKind::kMultivalued: {
      const MultiValueIndex& multivalued = *index.multivalued_index();
      return multivalued.num_docs() == num_rows && multivalued.offsets_sound(num_values);
    }
  }
  return false;
}

// Whether some live row of `alive` has a value in `index`.
bool has_alive_value(const ColumnIndex& index, const common::ReadOnlyBitSet& alive) {
  switch (index.kind()) {
    case ColumnIndexKind::kEmpty:
      return false;
    case ColumnIndexKind::kFull:
      // Every row has a value under a full index, so a single live row is enough.
      return !alive.is_empty();
    case ColumnIndexKind::kOptional: {
      OptionalIndexRowIter rows = index.optional_index()->iter_rows();
      // Walks the rows that have values and stops at the first live one; the multivalued case
      // below goes the other way, from live rows to their value counts.
      while (std::optional<uint32_t> row = rows.next()) {
        if (alive.contains(*row)) return true;
      }
      return false;
    }
    case ColumnIndexKind::kMultivalued:
      for (uint32_t row : alive.iter()) {
        if (num_values_of_row(index, row) > 0) return true;
      }
      return false;
  }
  return false;
}

bool is_numerical(ColumnType type) {
  return type == ColumnType::kI64 || type == ColumnType::kU64 || type == ColumnType::kF64;
}

// Call only for a type that passes is_numerical, since anything other than I64 and U64 comes out
// as kF64.
NumericalType numerical_type_of(ColumnType type) {
  return type == ColumnType::kI64   ? NumericalType::kI64
         : type == ColumnType::kU64 ? NumericalType::kU64
                                    : NumericalType::kF64;
}

// The key-form name: every byte 0 written as "0".
std::string key_name(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\0', '0');
  return out;
}

}  // namespace

ColumnTypeCategory column_type_category(ColumnType type) {
  switch (type) {
    case ColumnType::kI64:
    case ColumnType::kU64:
    case ColumnType::kF64:
      return ColumnTypeCategory::kNumerical;
    case ColumnType::kBytes:
      return ColumnTypeCategory::kBytes;
    case ColumnType::kStr:
      return ColumnTypeCategory::kStr;
    case ColumnType::kBool:
      return ColumnTypeCategory::kBool;
    case ColumnType::kIpAddr:
      return ColumnTypeCategory::kIpAddr;
    case ColumnType::kDateTime:
      return ColumnTypeCategory::kDateTime;
  }
  return ColumnTypeCategory::kNumerical;
}

const ColumnIndex& column_index_of(const DynamicColumn& column) {
  return visit_u64_view(column, [](const auto& c) -> const ColumnIndex& { return c.index(); });
}

uint32_t num_values_of(const DynamicColumn& column) {
  return visit_u64_view(column, [](const auto& c) { return c.values()->num_vals(); });
}

IoResult<void> GroupedColumnsHandle::require_column_type(ColumnType type) {
  // Requiring the same type twice is accepted. I64 and then U64 under one name conflict, because
  // both fall into the numerical group.
  if (required_column_type_ && *required_column_type_ != type) {
    return std::unexpected(invalid_input(
        "Required column conflicts with another required column of the same type category."));
  }
  required_column_type_ = type;
  return {};
}

IoResult<GroupedColumns> GroupedColumnsHandle::open(const MergeRowOrder& order,
                                                    std::span<const uint32_t> num_rows) const {
  const ShuffledMergeOrder* shuffled = order.shuffled();
  std::vector<std::optional<DynamicColumn>> columns(columns_.size());
  for (uint32_t source = 0; source < columns_.size(); ++source) {
    if (!columns_[source]) continue;
    auto column = columns_[source]->open();
    if (!column) return std::unexpected(column.error());
    const ColumnIndex& index = column_index_of(*column);
    const uint32_t num_values = num_values_of(*column);
    // Done before empty columns are skipped, so a column with no values but a wrong row count is
    // still reported. `num_rows` needs an entry for each source that has a column.
    if (!covers_rows(index, num_values, num_rows[source])) {
      return std::unexpected(columnar_invalid_data());
    }
    if (num_values == 0) continue;
    const common::ReadOnlyBitSet* alive = shuffled ? shuffled->alive_bitset(source) : nullptr;
    // A null bitset means there is no liveness to test here, and a column with any value is kept.
    // Otherwise a column whose values all belong to deleted rows is left out, and so has no say in
    // the merged type.
    if (alive && !has_alive_value(index, *alive)) continue;
    columns[source] = std::move(*column);
  }
  return GroupedColumns(required_column_type_, std::move(columns));
}

bool GroupedColumns::is_empty() const {
  // A required column is written even when no source has it, so its group does not count as empty.
  if (required_column_type_) return false;
  return std::none_of(columns_.begin(), columns_.end(),
                      [](const auto& column) { return column.has_value(); });
}

ColumnType GroupedColumns::column_type_after_merge() const {
  if (required_column_type_) return *required_column_type_;
  std::set<ColumnType> types;
  for (const auto& column : columns_) {
    if (column) types.insert(column->column_type());
  }
  // More than one type can remain only in the numerical category, the one category that joins
  // several types.
  if (types.size() == 1) return *types.begin();
  constexpr uint64_t kI64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  bool fits_i64 = true;
  bool fits_u64 = true;
  for (const auto& column : columns_) {
    if (!column) continue;
    std::visit(Overloaded{
                   [&](const Column<int64_t>& c) {
                     // The minimum and maximum stand for all values, so one column with a minimum
                     // of -3 rules out U64 for the whole group.
                     if (c.min_value() < 0 || c.max_value() < 0) fits_u64 = false;
                   },
                   [&](const Column<uint64_t>& c) {
                     // One stricter than coerce_numerical, which still accepts a maximum of 2^63 -
                     // 1, so a U64 column that passes here can be converted to I64.
                     if (c.min_value() >= kI64Max || c.max_value() >= kI64Max) fits_i64 = false;
                   },
                   [&](const Column<double>&) {
                     fits_i64 = false;
                     fits_u64 = false;
                   },
                   [](const auto&) {},
               },
               column->variant());
  }
  // I64 wins when both fit: an I64 column of 1 to 5 with a U64 column of 10 to 20 gives I64. If
  // the U64 column reaches 2^63 the result is U64, and if the I64 column also holds -1 it is F64.
  if (fits_i64) return ColumnType::kI64;
  if (fits_u64) return ColumnType::kU64;
  return ColumnType::kF64;
}

IoResult<std::map<ColumnGroupKey, GroupedColumnsHandle>> group_columns_for_merge(
    std::span<const ColumnarReader> readers, std::span<const RequiredColumn> required_columns) {
  std::map<ColumnGroupKey, GroupedColumnsHandle> groups;
  const auto group_of = [&](std::string name, ColumnType type) -> GroupedColumnsHandle& {
    ColumnGroupKey key(std::move(name), column_type_category(type));
    // Finds the group or creates it with one empty slot per reader. An existing group is left as
    // it is, so a required type set earlier survives when source columns join.
    return groups.try_emplace(std::move(key), readers.size()).first->second;
  };
  // Required columns go in first, so a conflict between them is reported before any directory is
  // read.
  for (const RequiredColumn& required : required_columns) {
    GroupedColumnsHandle& group = group_of(key_name(required.name), required.type);
    if (auto done = group.require_column_type(required.type); !done) {
      return std::unexpected(done.error());
    }
  }
  for (size_t source = 0; source < readers.size(); ++source) {
    auto columns = readers[source].list_columns();
    if (!columns) return std::unexpected(columns.error());
    for (auto& [name, handle] : *columns) {
      // Writers spell a 0 byte of a name as "0", so a name that holds one was
      // damaged, and written out it would meet that spelling as one key.
      if (name.find('\0') != std::string::npos) return std::unexpected(columnar_invalid_data());
      const ColumnType type = handle.column_type();
      group_of(std::move(name), type).set_column(source, std::move(handle));
    }
  }
  return groups;
}

IoResult<void> coerce_columns(ColumnType type, std::vector<std::optional<DynamicColumn>>& columns) {
  if (is_numerical(type)) {
    // Columns are replaced in place, so a failure partway leaves the earlier ones already
    // converted.
    for (auto& column : columns) {
      if (!column) continue;
      std::optional<DynamicColumn> coerced = column->coerce_numerical(numerical_type_of(type));
      if (!coerced) return std::unexpected(invalid_input(""));
      column = std::move(*coerced);
    }
    return {};
  }
  // Other types have no conversion; this loop only checks and leaves the columns unchanged.
  for (const auto& column : columns) {
    if (column && column->column_type() != type) {
      return std::unexpected(invalid_input(fmt::format("Cannot coerce column of type `{}` to `{}`",
                                                       column_type_name(column->column_type()),
                                                       column_type_name(type))));
    }
  }
  return {};
}

}  // namespace skelvan::columnar
