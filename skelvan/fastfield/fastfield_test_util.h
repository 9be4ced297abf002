// Helpers of the fast-field tests: writing a segment's ".fast" bytes and
// opening them again.
#ifndef SKELVAN_FASTFIELD_FASTFIELD_TEST_UTIL_H_
#define SKELVAN_FASTFIELD_FASTFIELD_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/columnar/columnar_reader.h"
#include "skelvan/common/file_slice.h"
#include "skelvan/common/write.h"
#include "skelvan/fastfield/fast_field_readers.h"
#include "skelvan/fastfield/fast_fields_writer.h"
#include "skelvan/schema/schema.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace skelvan::fastfield::testing {

// The default manager is a temporary that lasts until the end of the calling expression.
inline FastFieldsWriter make_writer(const schema::Schema& schema,
                                    const tokenizer::TokenizerManager& manager =
                                        tokenizer::TokenizerManager::with_defaults()) {
  auto writer = FastFieldsWriter::from_schema_and_tokenizer_manager(schema, manager);
  // The helpers use EXPECT because a fatal ASSERT returns without a value, which a function with a
  // result cannot do.
  EXPECT_TRUE(writer) << writer.error().to_string();
  return std::move(*writer);
}

// Entry i of old_to_new is the row that document i moves to; without a mapping the documents keep
// their order.
inline std::vector<uint8_t> fast_file_bytes(
    FastFieldsWriter& writer, std::optional<std::span<const uint32_t>> old_to_new = std::nullopt) {
  common::VecWriter out;
  auto done = writer.serialize(out, old_to_new);
  EXPECT_TRUE(done) << done.error().text();
  return out.take();
}

// The bytes are moved into the file slice, so the readers do not depend on the caller's buffer and
// may be opened from a temporary.
inline FastFieldReaders open_readers(std::vector<uint8_t> bytes, schema::Schema schema) {
  auto readers = FastFieldReaders::open(common::FileSlice::from(std::move(bytes)), std::move(schema));
  EXPECT_TRUE(readers) << readers.error().text();
  return std::move(*readers);
}

// Needs no schema, so it shows the columns as stored, whatever the fields say.
inline columnar::ColumnarReader open_columnar(std::vector<uint8_t> bytes) {
  auto reader = columnar::ColumnarReader::open(common::FileSlice::from(std::move(bytes)));
  EXPECT_TRUE(reader) << reader.error().text();
  return std::move(*reader);
}

}  // namespace skelvan::fastfield::testing

#endif  // SKELVAN_FASTFIELD_FASTFIELD_TEST_UTIL_H_
