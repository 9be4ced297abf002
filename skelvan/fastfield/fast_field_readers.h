// FastFieldReaders: a segment's fast-field columns, found by field name.
//
// A name is a field's name, or a JSON field's name followed by "." and a
// path inside it (attributes.color; a dot inside a key is written "\.").
// The name is resolved to the column name the fast-field writer used, the
// field is checked to be fast, and the column is opened in the type the
// caller asks for. Numeric columns are opened afresh on each call from the
// shared bytes of the file, which costs a few allocations; text and byte
// columns are opened once per name and kept, because opening one reads its
// dictionary's index and every copy then shares the dictionary's cache of
// decoded blocks (a search reads the path of each of its hits this way).
//
// Errors:
//   a field that is not fast      InvalidArgument "Field "name" is not configured as fast field"
//   i64/u64/f64/boolean/date of a missing field or column
//                                 SchemaError "Field `name` is missing or is not configured as a fast field."
//   a read or decoding failure    IoError
// The other lookups answer none for a missing field or column.
//
// Immutable (the kept columns aside, which are behind their own lock) and
// cheap to copy; copies share the kept columns; any number of threads may
// read at once.
#ifndef SKELVAN_FASTFIELD_FAST_FIELD_READERS_H_
#define SKELVAN_FASTFIELD_FAST_FIELD_READERS_H_

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skelvan/columnar/bytes_column.h"
#include "skelvan/columnar/column.h"
#include "skelvan/columnar/column_type.h"
#include "skelvan/columnar/columnar_reader.h"
#include "skelvan/columnar/dynamic_column.h"
#include "skelvan/common/date_time.h"
#include "skelvan/common/file_slice.h"
#include "skelvan/common/io_error.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/schema/schema.h"

namespace skelvan::fastfield {

class FastFieldReaders {
 public:
  // Opens the content of a ".fast" file (see ColumnarReader::open: only the
  // footer and the directory are read); its error is returned.
  static IoResult<FastFieldReaders> open(const common::FileSlice& fast_file, schema::Schema schema);

  // The column name `name` stands for: the field's name, or for a JSON field
  // the encoded path (field name, then each path segment after a byte 1).
  // None when no field matches, when a JSON field is named without a path,
  // or when another field is named with one. A field that is not fast is an
  // InvalidArgument error.
  SkelvanResult<std::optional<std::string>> resolve_field(std::string_view name) const;

  // Every column of `name`, by ascending type code; empty when none.
  SkelvanResult<std::vector<columnar::DynamicColumnHandle>> dynamic_column_handles(
      std::string_view name) const;
  // The column of `name` of type `type`, or none.
  SkelvanResult<std::optional<columnar::DynamicColumnHandle>> dynamic_column_handle(
      std::string_view name, columnar::ColumnType type) const;

  // The column of `name` in the column type of T, opened; none when it is
  // missing. T is int64_t, uint64_t, double, bool, DateTime or Ipv6Addr
  // (the IpAddr column). Only a column of exactly that type is looked for.
  template <class T>
  SkelvanResult<std::optional<columnar::Column<T>>> column_opt(std::string_view name) const;

  // The same, but a missing field or column is the SchemaError above.
  SkelvanResult<columnar::Column<int64_t>> i64(std::string_view name) const;
  SkelvanResult<columnar::Column<uint64_t>> u64(std::string_view name) const;
  SkelvanResult<columnar::Column<double>> f64(std::string_view name) const;
  SkelvanResult<columnar::Column<bool>> boolean(std::string_view name) const;
  SkelvanResult<columnar::Column<common::DateTime>> date(std::string_view name) const;

  // The Str or Bytes column of `name`, or none.
  SkelvanResult<std::optional<columnar::StrColumn>> str(std::string_view name) const;
  SkelvanResult<std::optional<columnar::BytesColumn>> bytes(std::string_view name) const;

  // The first column of `name`, in ascending type code, whose type is in
  // `allowed` (any type when no list is given), read as u64 values whatever
  // its type (DynamicColumnHandle::open_u64_lenient), with its type. None
  // when there is no such column. Range searches and the index-sorted merge
  // read columns this way.
  SkelvanResult<std::optional<std::pair<columnar::Column<uint64_t>, columnar::ColumnType>>>
  u64_lenient_for_type(std::optional<std::span<const columnar::ColumnType>> allowed,
                       std::string_view name) const;

  const columnar::ColumnarReader& columnar() const { return columnar_; }
  const schema::Schema& schema() const { return schema_; }

 private:
  struct OpenedDictionaryColumns;

  FastFieldReaders(columnar::ColumnarReader columnar, schema::Schema schema);

  // The Str or Bytes column of `name`, from the kept columns or opened now
  // and kept.
  SkelvanResult<std::optional<columnar::BytesColumn>> dictionary_column(
      std::string_view name, columnar::ColumnType type) const;

  // column_opt, with none turned into the missing-field SchemaError.
  template <class T>
  SkelvanResult<columnar::Column<T>> required_column(std::string_view name) const;

  columnar::ColumnarReader columnar_;  // the segment's ".fast" file
  schema::Schema schema_;              // the index's schema, shared
  std::shared_ptr<OpenedDictionaryColumns> opened_;  // text and byte columns already opened
};

extern template SkelvanResult<std::optional<columnar::Column<int64_t>>>
FastFieldReaders::column_opt(std::string_view) const;
extern template SkelvanResult<std::optional<columnar::Column<uint64_t>>>
FastFieldReaders::column_opt(std::string_view) const;
extern template SkelvanResult<std::optional<columnar::Column<double>>>
FastFieldReaders::column_opt(std::string_view) const;
extern template SkelvanResult<std::optional<columnar::Column<bool>>>
FastFieldReaders::column_opt(std::string_view) const;
extern template SkelvanResult<std::optional<columnar::Column<common::DateTime>>>
FastFieldReaders::column_opt(std::string_view) const;
extern template SkelvanResult<std::optional<columnar::Column<columnar::Ipv6Addr>>>
FastFieldReaders::column_opt(std::string_view) const;

}  // namespace skelvan::fastfield

#endif  // SKELVAN_FASTFIELD_FAST_FIELD_READERS_H_
