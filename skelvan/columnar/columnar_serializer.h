// ColumnarSerializer: writes one columnar file (the `.fast` content of a
// segment), column body after column body, then its directory and footer.
//
// Layout of a columnar file (integers little-endian):
//   column bodies     every column's body, back to back, in the order written
//   column directory  D bytes: a sorted-string table of byte ranges
//                     (RangeSSTable), one entry per column: key -> [start,
//                     end), the offsets of the body from the file's first byte
//   D                 u64
//   number of rows    u32, the rows of every column of the file
//   format version    u32, 1
//   magic             02 71 77 42
// The last 20 bytes are the footer; its last 8 are format_footer().
//
// Column key: the name with every byte 0 written as 0x30 ("0"), then 0x00,
// then the ColumnType code. All columns of name N lie between N + 0x00 and
// N + 0x01.
//
// Column body by type:
//   I64, U64, F64, Bool, DateTime: column index (column_index.h) · values as
//     their u64 images, an encoded u64 sequence (u64_based_column_values.h)
//     · u32 length of the column index
//   IpAddr: column index · addresses in the compact-space encoding · u32
//     length of the column index
//   Str, Bytes: dictionary, a VoidSSTable of the distinct values · column
//     index · term ordinals as an encoded u64 sequence · u32 length of the
//     column index · u32 length of the dictionary
//
// Calling order: for each column, in strictly ascending key order,
// start_serialize_column, write its whole body, ColumnSerializer::finalize;
// then finalize once.
#ifndef SKELVAN_COLUMNAR_COLUMNAR_SERIALIZER_H_
#define SKELVAN_COLUMNAR_COLUMNAR_SERIALIZER_H_

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "skelvan/columnar/column_type.h"
#include "skelvan/common/counting_writer.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"
#include "skelvan/sstable/sstable.h"
#include "skelvan/sstable/writer.h"

namespace skelvan::columnar {

// Format version 1 and the magic: 01 00 00 00 02 71 77 42.
inline constexpr std::array<uint8_t, 8> kFormatFooter = {0x01, 0x00, 0x00, 0x00,
                                                         0x02, 0x71, 0x77, 0x42};
// Bytes of the whole footer: D, the number of rows and kFormatFooter.
inline constexpr uint64_t kColumnarFooterLen = 20;

inline std::span<const uint8_t, 8> format_footer() { return kFormatFooter; }

// Empties `key` and writes the column key of (name, type) into it.
void prepare_key(std::span<const uint8_t> name, ColumnType type, std::vector<uint8_t>& key);
inline void prepare_key(std::string_view name, ColumnType type, std::vector<uint8_t>& key) {
  prepare_key(common::as_byte_span(name), type, key);
}

class ColumnSerializer;

class ColumnarSerializer {
 public:
  // A serializer writing to `output`, which must outlive it.
  explicit ColumnarSerializer(common::Write& output);

  ColumnarSerializer(const ColumnarSerializer&) = delete;
  ColumnarSerializer& operator=(const ColumnarSerializer&) = delete;

  // Starts the column (name, type) at the current offset. REQUIRES: its key
  // sorts strictly after the previous column's; the previous column was
  // finalized.
  ColumnSerializer start_serialize_column(std::span<const uint8_t> name, ColumnType type);
  ColumnSerializer start_serialize_column(std::string_view name, ColumnType type);

  // Writes the directory and the footer with `num_rows`, then flushes.
  IoResult<void> finalize(uint32_t num_rows) &&;

  // The bytes written so far.
  uint64_t offset() const { return output_.written_bytes(); }

 private:
  friend class ColumnSerializer;
  using DirectoryWriter = sstable::Writer<sstable::RangeSSTable, common::VecWriter>;

  common::CountingWriter<common::Write*> output_;  // the file, counted
  DirectoryWriter directory_;                      // the column directory, in memory
  std::vector<uint8_t> key_;                       // key of the column being written
};

// The writer of one column's body; every byte goes straight to the file.
class ColumnSerializer final : public common::Write {
 public:
  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    return serializer_->output_.write(bytes);
  }
  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    return serializer_->output_.write_all(bytes);
  }
  IoResult<void> flush() override { return serializer_->output_.flush(); }

  // Records the column's key and byte range in the directory.
  IoResult<void> finalize();

 private:
  friend class ColumnarSerializer;
  ColumnSerializer(ColumnarSerializer* serializer, uint64_t start)
      : serializer_(serializer), start_offset_(start) {}

  ColumnarSerializer* serializer_;  // the file's serializer
  uint64_t start_offset_;           // where the body begins
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_COLUMNAR_SERIALIZER_H_
