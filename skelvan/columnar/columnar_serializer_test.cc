/*
 * Pins the byte layout that ColumnarSerializer produces: the column keys, a file without columns,
 * and a file whose directory is decoded again. The tests write into memory, compare raw bytes
 * where the layout is short, and otherwise read the ranges back through a dictionary over the
 * directory bytes. Column bodies come first, then the directory, then a 20-byte footer, so
 * finalize() on the serializer has to follow the last column's own finalize().
 */
#include "skelvan/columnar/columnar_serializer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skelvan/sstable/dictionary.h"

namespace skelvan::columnar {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes key_of(std::string_view name, ColumnType type) {
  Bytes key{0xAA};  // prepare_key empties the buffer first
  prepare_key(name, type, key);
  return key;
}

TEST(ColumnarSerializerTest, ColumnKeys) {
  EXPECT_EQ(key_of("a", ColumnType::kStr), (Bytes{0x61, 0x00, 0x04}));
  EXPECT_EQ(key_of("a", ColumnType::kI64), (Bytes{0x61, 0x00, 0x00}));
  EXPECT_EQ(key_of("a.b", ColumnType::kI64), (Bytes{0x61, 0x2E, 0x62, 0x00, 0x00}));
  // The length 3 is needed because a plain literal would end at the zero byte. That inner zero
  // comes out as 0x30, which leaves the separator before the type code as the key's only zero.
  EXPECT_EQ(key_of(std::string("x\0y", 3), ColumnType::kDateTime),
            (Bytes{0x78, 0x30, 0x79, 0x00, 0x07}));
  EXPECT_EQ(key_of("", ColumnType::kBool), (Bytes{0x00, 0x05}));
  // "a" as I64 < "a" as Str < "a.b": 0x2E sorts after 0x00.
  EXPECT_LT(key_of("a", ColumnType::kI64), key_of("a", ColumnType::kStr));
  EXPECT_LT(key_of("a", ColumnType::kStr), key_of("a.b", ColumnType::kI64));
}

TEST(ColumnarSerializerTest, EmptyFileLayout) {
  common::VecWriter out;
  ColumnarSerializer serializer(out);
  ASSERT_TRUE(std::move(serializer).finalize(7));
  const Bytes expected = {
      // the directory: an empty range table (32 bytes)
      0, 0, 0, 0,              // end-of-blocks marker
      0, 0, 0, 0, 0, 0, 0, 0,  // fst length
      4, 0, 0, 0, 0, 0, 0, 0,  // index offset
      0, 0, 0, 0, 0, 0, 0, 0,  // number of keys
      3, 0, 0, 0,              // table version
      // footer
      32, 0, 0, 0, 0, 0, 0, 0,  // D
      7, 0, 0, 0,               // number of rows
      1, 0, 0, 0,               // format version
      0x02, 0x71, 0x77, 0x42,   // magic
  };
  EXPECT_EQ(out.bytes(), expected);
}

TEST(ColumnarSerializerTest, DirectoryRangesFollowTheBodies) {
  common::VecWriter out;
  ColumnarSerializer serializer(out);
  // The empty body of "b" checks that a column without bytes still gets a directory entry, here
  // the range 3 to 3.
  const std::pair<std::string, Bytes> columns[] = {
      {"a", {1, 2, 3}}, {"b", {}}, {"c", {9, 9}}};
  for (const auto& [name, body] : columns) {
    ColumnSerializer column = serializer.start_serialize_column(name, ColumnType::kU64);
    ASSERT_TRUE(column.write_all(body));
    ASSERT_TRUE(column.finalize());
  }
  ASSERT_TRUE(std::move(serializer).finalize(2));
  const Bytes& file = out.bytes();
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 5), (Bytes{1, 2, 3, 9, 9}));
  // Reads only the lowest byte of the 8-byte little-endian length that opens the footer, which is
  // enough while the directory stays under 256 bytes.
  const size_t directory_len = file[file.size() - 20];
  const Bytes directory(file.end() - 20 - static_cast<std::ptrdiff_t>(directory_len), file.end() - 20);
  auto dictionary = sstable::Dictionary<sstable::RangeSSTable>::from_bytes(
      ownedbytes::OwnedBytes::copy_from(directory));
  ASSERT_TRUE(dictionary);
  auto stream = dictionary->stream();
  ASSERT_TRUE(stream);
  std::vector<std::pair<Bytes, sstable::ByteRange>> entries;
  while (stream->advance()) {
    entries.emplace_back(Bytes(stream->key().begin(), stream->key().end()), stream->value());
  }
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first, (Bytes{'a', 0, 1}));
  EXPECT_EQ(entries[0].second, (sstable::ByteRange{0, 3}));
  EXPECT_EQ(entries[1].second, (sstable::ByteRange{3, 3}));
  EXPECT_EQ(entries[2].second, (sstable::ByteRange{3, 5}));
  EXPECT_EQ(file.size() - 20 - directory_len, 5u);  // the last range ends where the directory begins
}

}  // namespace
}  // namespace skelvan::columnar
