/*
 * Writes column bodies straight to a counted output while the directory of their byte ranges grows
 * in memory. Starting a column stores its key in the serializer and its start offset in the
 * returned writer; finalizing it combines the two into a directory entry. Because that key buffer
 * is shared, only one column can be open at a time. The final step appends directory and footer.
 */
#include "skelvan/columnar/columnar_serializer.h"

#include <algorithm>
#include <utility>

#include "skelvan/common/little_endian.h"

namespace skelvan::columnar {

namespace {

// The directory buffer starts with room for this many bytes.
constexpr size_t kDirectoryCapacity = 100'000;

common::VecWriter directory_buffer() {
  std::vector<uint8_t> bytes;
  bytes.reserve(kDirectoryCapacity);
  return common::VecWriter(std::move(bytes));
}

}  // namespace

void prepare_key(std::span<const uint8_t> name, ColumnType type, std::vector<uint8_t>& key) {
  key.clear();
  key.reserve(name.size() + 2);
  // Replacing 0 keeps the separator the only 0x00 before the type code: 61 00 62 becomes 61 30 62.
  for (uint8_t byte : name) key.push_back(byte == 0 ? uint8_t{0x30} : byte);
  key.push_back(0x00);
  key.push_back(column_type_code(type));
}

ColumnarSerializer::ColumnarSerializer(common::Write& output)
    : output_(&output), directory_(directory_buffer()) {}

ColumnSerializer ColumnarSerializer::start_serialize_column(std::span<const uint8_t> name,
                                                            ColumnType type) {
  prepare_key(name, type, key_);
  return ColumnSerializer(this, output_.written_bytes());
}

ColumnSerializer ColumnarSerializer::start_serialize_column(std::string_view name, ColumnType type) {
  return start_serialize_column(common::as_byte_span(name), type);
}

IoResult<void> ColumnSerializer::finalize() {
  ColumnarSerializer& s = *serializer_;
  // The end offset is the count at this moment, so the whole body must have been written.
  auto inserted = s.directory_.insert(
      std::span<const uint8_t>(s.key_),
      sstable::ByteRange{start_offset_, s.output_.written_bytes()});
  s.key_.clear();
  return inserted;
}

IoResult<void> ColumnarSerializer::finalize(uint32_t num_rows) && {
  auto directory = std::move(directory_).finish();
  if (!directory) return std::unexpected(directory.error());
  const std::vector<uint8_t>& bytes = directory->bytes();
  if (auto done = output_.write_all(bytes); !done) return done;
  // Offsets: directory length at 0, row count at 8, version and magic at 12.
  uint8_t tail[kColumnarFooterLen];
  common::store_le(static_cast<uint64_t>(bytes.size()), tail);
  common::store_le(num_rows, tail + 8);
  std::copy(kFormatFooter.begin(), kFormatFooter.end(), tail + 12);
  if (auto done = output_.write_all(tail); !done) return done;
  return output_.flush();
}

}  // namespace skelvan::columnar
