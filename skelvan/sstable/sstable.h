// The two kinds of sorted-string table, and the table's fixed numbers.
//
// A table holds byte-string keys in strictly increasing byte order, each
// with a value of its kind, in small blocks followed by a block index.
// Table layout (version 3), integers little-endian:
//
//   data blocks            the blocks back to back, the first at byte 0
//                          (delta_writer.h, block_reader.h)
//   end-of-blocks marker   4 bytes   0
//   index section          variable  sstable_index_v3.h; empty below 2 blocks
//   fst length             8 bytes   0 when the index section is empty
//   index offset           8 bytes   where the index section starts
//   number of keys         8 bytes
//   version                4 bytes   3
//
// Readers take the last 20 bytes as the footer (index offset, number of
// keys, version); version-2 tables end with that footer alone.
#ifndef SKELVAN_SSTABLE_SSTABLE_H_
#define SKELVAN_SSTABLE_SSTABLE_H_

#include <cstdint>

#include "skelvan/sstable/value.h"

namespace skelvan::sstable {

// The version this program writes; kVersion2 tables are still read.
inline constexpr uint32_t kVersion = 3;
inline constexpr uint32_t kVersion2 = 2;
// Bytes of the footer that every version ends with.
inline constexpr uint64_t kFooterLen = 20;

// Keys without values: the sorted distinct terms of a text or byte column.
struct VoidSSTable {
  using Value = VoidValueReader::Value;
  using ValueReader = VoidValueReader;
  using ValueWriter = VoidValueWriter;
};

// Keys with byte ranges: the column directory of a columnar file.
struct RangeSSTable {
  using Value = ByteRange;
  using ValueReader = RangeValueReader;
  using ValueWriter = RangeValueWriter;
};

}  // namespace skelvan::sstable

#endif  // SKELVAN_SSTABLE_SSTABLE_H_
