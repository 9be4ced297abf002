// The grouping of same-named columns of several columnar files for a merge:
// columns meet by name and type category, and each group becomes one column
// of the merged file, of one type.
#ifndef SKELVAN_COLUMNAR_GROUPED_COLUMNS_H_
#define SKELVAN_COLUMNAR_GROUPED_COLUMNS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/columnar/column_index.h"
#include "skelvan/columnar/column_type.h"
#include "skelvan/columnar/columnar_reader.h"
#include "skelvan/columnar/dynamic_column.h"
#include "skelvan/columnar/merge_row_order.h"
#include "skelvan/common/io_error.h"

namespace skelvan::columnar {

// Column types that merge into one column. The enumerator order is the
// order of the groups of one name, which is also their key order.
enum class ColumnTypeCategory : uint8_t {
  kNumerical = 0,  // I64, U64, F64
  kBytes = 1,
  kStr = 2,
  kBool = 3,
  kIpAddr = 4,
  kDateTime = 5,
};

ColumnTypeCategory column_type_category(ColumnType type);

// A column a merge writes whether or not any source has it, in this type.
struct RequiredColumn {
  std::string name;
  ColumnType type;
};

class GroupedColumns;

// One group before its columns are opened: the type the group must have, if
// any, and the group's column of each source, if it has one.
class GroupedColumnsHandle {
 public:
  explicit GroupedColumnsHandle(size_t num_sources) : columns_(num_sources) {}

  // Makes `type` the group's required type. Another required type already
  // there: invalid input "Required column conflicts with another required
  // column of the same type category."
  IoResult<void> require_column_type(ColumnType type);

  // Sets the column of `source`, replacing an earlier one.
  void set_column(size_t source, DynamicColumnHandle handle) {
    columns_.at(source) = std::move(handle);
  }

  // Opens every source's column and keeps those that hold a value the merge
  // keeps: some value at all, and under a shuffled order with deleted rows
  // some value of a live row. `num_rows` gives each source's row count; a
  // column whose index covers another number of rows, or refers to other
  // value rows than its values hold, is invalid data.
  IoResult<GroupedColumns> open(const MergeRowOrder& order,
                                std::span<const uint32_t> num_rows) const;

  const std::optional<ColumnType>& required_column_type() const { return required_column_type_; }
  std::span<const std::optional<DynamicColumnHandle>> columns() const { return columns_; }

 private:
  std::optional<ColumnType> required_column_type_;           // the type the group must have
  std::vector<std::optional<DynamicColumnHandle>> columns_;  // one per source
};

// One group after opening.
class GroupedColumns {
 public:
  GroupedColumns(std::optional<ColumnType> required_column_type,
                 std::vector<std::optional<DynamicColumn>> columns)
      : required_column_type_(required_column_type), columns_(std::move(columns)) {}

  // True when the group has no required type and no source column kept:
  // nothing is written for it.
  bool is_empty() const;

  // The required type; else the one type of the present columns; else (all
  // numerical) I64 when every value fits it, else U64 when every value fits
  // that, else F64. A U64 value of 2^63 - 1 or more does not fit I64.
  // REQUIRES: !is_empty().
  ColumnType column_type_after_merge() const;

  std::vector<std::optional<DynamicColumn>>& columns() { return columns_; }
  const std::vector<std::optional<DynamicColumn>>& columns() const { return columns_; }

 private:
  std::optional<ColumnType> required_column_type_;     // the type the group must have
  std::vector<std::optional<DynamicColumn>> columns_;  // one per source
};

// The groups of the columns of `readers` and the required columns, by
// (name, category) ascending: the key order of the merged file. Names are
// those of the directory keys (a byte 0 in a required name is taken as the
// "0" the keys hold instead). Errors: a conflict of required types; the
// errors of walking a directory; a directory name holding a byte 0 (invalid
// data: writers never write one).
using ColumnGroupKey = std::pair<std::string, ColumnTypeCategory>;
IoResult<std::map<ColumnGroupKey, GroupedColumnsHandle>> group_columns_for_merge(
    std::span<const ColumnarReader> readers, std::span<const RequiredColumn> required_columns);

// Brings every present column to `type`: numerical columns through their
// numeric coercion (a column that cannot be coerced: invalid input with an
// empty message); any other column must already be of `type` (else invalid
// input "Cannot coerce column of type `A` to `B`").
IoResult<void> coerce_columns(ColumnType type, std::vector<std::optional<DynamicColumn>>& columns);

// The column index and the number of value rows of a column of any type (the
// term-ordinal column for Str and Bytes).
const ColumnIndex& column_index_of(const DynamicColumn& column);
uint32_t num_values_of(const DynamicColumn& column);

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_GROUPED_COLUMNS_H_
