/*
 * Opens columnar content from its end: the footer gives the directory's length, the directory maps
 * keys to byte ranges, and the bytes before it are the column bodies. Lookup by name and the
 * listing of the whole file both build a directory stream and hand it to one shared walk, which
 * turns entries into typed handles. Entries are checked as the walk reaches them, so a bad one
 * fails that call and not the opening of the file.
 */
#include "skelvan/columnar/columnar_reader.h"

#include <algorithm>

#include <fmt/format.h>

#include "skelvan/columnar/columnar_serializer.h"
#include "skelvan/common/little_endian.h"

namespace skelvan::columnar {

IoError columnar_invalid_data() { return IoError::invalid_data("Invalid data"); }

IoResult<ColumnarReader> ColumnarReader::open(const common::FileSlice& content) {
  if (content.len() < kColumnarFooterLen) return std::unexpected(columnar_invalid_data());
  // The length check above keeps this unsigned subtraction from wrapping.
  auto [body, footer_slice] = content.split(content.len() - kColumnarFooterLen);
  auto footer = footer_slice.read_bytes();
  if (!footer) return std::unexpected(footer.error());
  const uint8_t* f = footer->data();
  if (!std::equal(kFormatFooter.begin(), kFormatFooter.end(), f + 12)) {
    return std::unexpected(columnar_invalid_data());
  }
  const uint64_t directory_len = common::load_le<uint64_t>(f);
  const uint32_t num_rows = common::load_le<uint32_t>(f + 8);
  // Must come before the split, whose subtraction would wrap for a larger length. With 100 bytes
  // of content the body is 80, and a directory of 30 leaves 50 for the column data.
  if (directory_len > body.len()) return std::unexpected(columnar_invalid_data());
  auto [column_data, directory_slice] = body.split(body.len() - directory_len);
  auto directory = ColumnDirectory::open(directory_slice);
  if (!directory) return std::unexpected(directory.error());
  return ColumnarReader(std::make_shared<const ColumnDirectory>(std::move(*directory)),
                        std::move(column_data), num_rows);
}

sstable::StreamerBuilder<sstable::RangeSSTable> ColumnarReader::stream_for_column_range(
    std::string_view name) const {
  // For "a" the bounds are 61 00 and 61 01: key 61 00 04 lies inside, while "ab", starting 61 62,
  // lies above.
  std::vector<uint8_t> lower(name.begin(), name.end());
  lower.push_back(0x00);
  std::vector<uint8_t> upper(name.begin(), name.end());
  upper.push_back(0x01);
  auto builder = directory_->range();
  builder.ge(std::span<const uint8_t>(lower)).lt(std::span<const uint8_t>(upper));
  return builder;
}

IoResult<DynamicColumnHandle> ColumnarReader::handle_of(std::span<const uint8_t> key,
                                                        const sstable::ByteRange& range) const {
  if (key.empty()) return std::unexpected(IoError::invalid_data("Empty column name."));
  const uint8_t code = key.back();
  const std::optional<ColumnType> type = column_type_from_code(code);
  if (!type) return std::unexpected(IoError::invalid_data(fmt::format("Unknown column code `{}`", code)));
  if (range.start > range.end || range.end > column_data_.len()) {
    return std::unexpected(columnar_invalid_data());
  }
  return DynamicColumnHandle(column_data_.slice(range.start, range.end), *type);
}

IoResult<std::vector<std::pair<std::string, DynamicColumnHandle>>> ColumnarReader::collect(
    sstable::StreamerBuilder<sstable::RangeSSTable> builder) const {
  auto stream = builder.into_stream();
  if (!stream) return std::unexpected(stream.error());
  std::vector<std::pair<std::string, DynamicColumnHandle>> columns;
  while (stream->advance()) {
    const std::span<const uint8_t> key = stream->key();
    auto handle = handle_of(key, stream->value());
    if (!handle) return std::unexpected(handle.error());
    // handle_of has refused an empty key, but a key of one byte with a known code gets here and
    // yields an empty name.
    const size_t name_len = key.size() >= 2 ? key.size() - 2 : 0;
    columns.emplace_back(std::string(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(name_len)),
                         std::move(*handle));
  }
  // A failed advance() ends the loop just as the last entry does, so without this check a partial
  // list would pass for a complete one.
  if (stream->error()) return std::unexpected(*stream->error());
  return columns;
}

IoResult<std::vector<DynamicColumnHandle>> ColumnarReader::read_columns(std::string_view name) const {
  auto columns = collect(stream_for_column_range(name));
  if (!columns) return std::unexpected(columns.error());
  std::vector<DynamicColumnHandle> handles;
  handles.reserve(columns->size());
  for (auto& [unused_name, handle] : *columns) handles.push_back(std::move(handle));
  return handles;
}

IoResult<std::vector<std::pair<std::string, DynamicColumnHandle>>> ColumnarReader::list_columns() const {
  return collect(directory_->range());
}

}  // namespace skelvan::columnar
