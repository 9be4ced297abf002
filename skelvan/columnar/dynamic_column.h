// DynamicColumn: a column whose value type is known only at run time, and
// DynamicColumnHandle, a column found in a columnar file but not yet read.
//
// The openers split a column body (layout in columnar_serializer.h) by its
// trailing lengths; a body too short for them, or lengths beyond it, are
// invalid data.
#ifndef SKELVAN_COLUMNAR_DYNAMIC_COLUMN_H_
#define SKELVAN_COLUMNAR_DYNAMIC_COLUMN_H_

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "skelvan/columnar/bytes_column.h"
#include "skelvan/columnar/column.h"
#include "skelvan/columnar/column_operation.h"
#include "skelvan/columnar/column_type.h"
#include "skelvan/columnar/monotonic_mapping.h"
#include "skelvan/columnar/numerical_value.h"
#include "skelvan/common/date_time.h"
#include "skelvan/common/file_slice.h"
#include "skelvan/common/io_error.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::columnar {

// The alternatives in their in-memory order (not the ColumnType codes).
using DynamicColumnVariant =
    std::variant<Column<bool>, Column<int64_t>, Column<uint64_t>, Column<double>, Column<Ipv6Addr>,
                 Column<common::DateTime>, BytesColumn, StrColumn>;

class DynamicColumn {
 public:
  explicit DynamicColumn(DynamicColumnVariant column) : column_(std::move(column)) {}

  const DynamicColumnVariant& variant() const { return column_; }
  ColumnType column_type() const;

  // The typed column when the variant matches; none otherwise.
  std::optional<Column<bool>> into_bool() && { return take<Column<bool>>(); }
  std::optional<Column<int64_t>> into_i64() && { return take<Column<int64_t>>(); }
  std::optional<Column<uint64_t>> into_u64() && { return take<Column<uint64_t>>(); }
  std::optional<Column<double>> into_f64() && { return take<Column<double>>(); }
  std::optional<Column<Ipv6Addr>> into_ip_addr() && { return take<Column<Ipv6Addr>>(); }
  std::optional<Column<common::DateTime>> into_date() && { return take<Column<common::DateTime>>(); }
  std::optional<BytesColumn> into_bytes() && { return take<BytesColumn>(); }
  std::optional<StrColumn> into_str() && { return take<StrColumn>(); }

  // The column read as numbers of `target`: itself for its own type; a U64
  // column as I64 only when its maximum is at most 2^63 - 1; an I64 column
  // as U64 only when its minimum is at least 0; I64 and U64 as F64 always.
  // None for F64 to an integer type and for every non-numerical column.
  std::optional<DynamicColumn> coerce_numerical(NumericalType target) const;

 private:
  template <class C>
  std::optional<C> take() {
    if (C* c = std::get_if<C>(&column_)) return std::move(*c);
    return std::nullopt;
  }

  DynamicColumnVariant column_;  // the column in its own type
};

// Opens a column body of a u64-image type: T is int64_t, uint64_t, double,
// bool or DateTime.
template <MappableToU64 T>
IoResult<Column<T>> open_column_u64(ownedbytes::OwnedBytes body);
extern template IoResult<Column<int64_t>> open_column_u64(ownedbytes::OwnedBytes);
extern template IoResult<Column<uint64_t>> open_column_u64(ownedbytes::OwnedBytes);
extern template IoResult<Column<double>> open_column_u64(ownedbytes::OwnedBytes);
extern template IoResult<Column<bool>> open_column_u64(ownedbytes::OwnedBytes);
extern template IoResult<Column<common::DateTime>> open_column_u64(ownedbytes::OwnedBytes);

// Opens an IpAddr column body: its index and its addresses.
IoResult<Column<Ipv6Addr>> open_column_u128(ownedbytes::OwnedBytes body);

// Opens an IpAddr column body with the compact-space codes of its addresses
// as u64 values; the codes keep the order of the addresses.
IoResult<Column<uint64_t>> open_column_u128_as_compact_u64(ownedbytes::OwnedBytes body);

// Opens a Str or Bytes column body: its dictionary and its ordinals.
IoResult<BytesColumn> open_column_bytes(ownedbytes::OwnedBytes body);

// The cut of one column body out of a columnar file, and its type. Cheap
// to copy; nothing is read until it is opened.
class DynamicColumnHandle {
 public:
  DynamicColumnHandle(common::FileSlice file_slice, ColumnType column_type)
      : file_slice_(std::move(file_slice)), column_type_(column_type) {}

  // Reads the body and opens it in its own type.
  IoResult<DynamicColumn> open() const;

  // Reads the body as u64 values whatever its type: the stored order-
  // preserving images for numbers, booleans and dates, the term ordinals for
  // Str and Bytes (the dictionary is dropped), the compact-space codes for
  // IpAddr. Range searches compare these. Present on every success.
  IoResult<std::optional<Column<uint64_t>>> open_u64_lenient() const;

  ColumnType column_type() const { return column_type_; }
  const common::FileSlice& file_slice() const { return file_slice_; }

 private:
  common::FileSlice file_slice_;  // the column body
  ColumnType column_type_;
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_DYNAMIC_COLUMN_H_
