// Helpers of the columnar file tests: writing a ColumnarWriter to bytes and
// opening them again.
#ifndef SKELVAN_COLUMNAR_COLUMNAR_TEST_UTIL_H_
#define SKELVAN_COLUMNAR_COLUMNAR_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "skelvan/columnar/columnar_reader.h"
#include "skelvan/columnar/columnar_writer.h"
#include "skelvan/common/file_slice.h"
#include "skelvan/common/write.h"

namespace skelvan::columnar::testing {

inline std::vector<uint8_t> serialize_to_bytes(
    ColumnarWriter& writer, uint32_t num_rows,
    std::optional<std::span<const uint32_t>> row_mapping = std::nullopt) {
  common::VecWriter out;
  auto done = writer.serialize(num_rows, row_mapping, out);
  EXPECT_TRUE(done) << done.error().text();
  return out.take();
}

inline ColumnarReader open_reader(std::vector<uint8_t> bytes) {
  auto reader = ColumnarReader::open(common::FileSlice::from(std::move(bytes)));
  EXPECT_TRUE(reader) << reader.error().text();
  return std::move(*reader);
}

// The one column named `name`, opened. REQUIRES: exactly one.
inline DynamicColumn open_only_column(const ColumnarReader& reader, std::string_view name) {
  auto handles = reader.read_columns(name);
  EXPECT_TRUE(handles);
  EXPECT_EQ(handles->size(), 1u) << name;
  auto column = handles->at(0).open();
  EXPECT_TRUE(column) << column.error().text();
  return std::move(*column);
}

}  // namespace skelvan::columnar::testing

#endif  // SKELVAN_COLUMNAR_COLUMNAR_TEST_UTIL_H_
