// ColumnarReader: an opened columnar file (layout in columnar_serializer.h),
// finding columns by name through its directory.
#ifndef SKELVAN_COLUMNAR_COLUMNAR_READER_H_
#define SKELVAN_COLUMNAR_COLUMNAR_READER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skelvan/columnar/dynamic_column.h"
#include "skelvan/common/file_slice.h"
#include "skelvan/common/io_error.h"
#include "skelvan/sstable/dictionary.h"
#include "skelvan/sstable/sstable.h"

namespace skelvan::columnar {

using ColumnDirectory = sstable::Dictionary<sstable::RangeSSTable>;

// The error of a file that is not a columnar file of this format: kind
// invalid data, "Invalid data".
IoError columnar_invalid_data();

// Immutable and cheap to copy; shared by every thread that reads the segment.
class ColumnarReader {
 public:
  // Checks the footer and opens the directory; reads nothing else. A
  // version or magic other than 01 00 00 00 02 71 77 42, a content under 20
  // bytes or a directory length beyond it: "Invalid data".
  static IoResult<ColumnarReader> open(const common::FileSlice& content);

  uint32_t num_rows() const { return num_rows_; }

  // Every column named `name`, by ascending type code. `name` is taken as it
  // is (no byte 0 is replaced). A key without a name: "Empty column name.";
  // with a type code above 7: "Unknown column code `N`"; a range outside the
  // column data: "Invalid data".
  IoResult<std::vector<DynamicColumnHandle>> read_columns(std::string_view name) const;

  // A stream builder over the directory limited to the keys of `name`:
  // name + 0x00 <= key < name + 0x01.
  sstable::StreamerBuilder<sstable::RangeSSTable> stream_for_column_range(std::string_view name) const;

  // Every column of the file in key order, with its name (the key without
  // its last two bytes).
  IoResult<std::vector<std::pair<std::string, DynamicColumnHandle>>> list_columns() const;

  const ColumnDirectory& directory() const { return *directory_; }

 private:
  ColumnarReader(std::shared_ptr<const ColumnDirectory> directory, common::FileSlice column_data,
                 uint32_t num_rows)
      : directory_(std::move(directory)), column_data_(std::move(column_data)), num_rows_(num_rows) {}

  // The handle of the directory entry (key, range).
  IoResult<DynamicColumnHandle> handle_of(std::span<const uint8_t> key,
                                          const sstable::ByteRange& range) const;
  // Walks `stream` into (name, handle) pairs.
  IoResult<std::vector<std::pair<std::string, DynamicColumnHandle>>> collect(
      sstable::StreamerBuilder<sstable::RangeSSTable> builder) const;

  std::shared_ptr<const ColumnDirectory> directory_;  // key -> body range
  common::FileSlice column_data_;                     // the bodies: everything before the directory
  uint32_t num_rows_;                                 // from the footer
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_COLUMNAR_READER_H_
