/*
 * Exercises the writer in memory, through ids and mem_usage, without serializing. The cases cover
 * which fields get a buffer, how gaps and tails are filled, which records are ignored, growth, and
 * the stop on a repeated or earlier document.
 */
#include "skelvan/fieldnorm/field_norms_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "skelvan/fieldnorm/field_norms_test_util.h"

namespace skelvan::fieldnorm {
namespace {

using schema::Field;
using testing::notes_schema;

std::vector<uint8_t> ids_of(const FieldNormsWriter& writer, Field field) {
  auto ids = writer.ids(field);
  // A missing buffer and an empty one look the same here, so tests that must tell them apart call
  // writer.ids directly.
  if (!ids) return {};
  return std::vector<uint8_t>(ids->begin(), ids->end());
}

TEST(FieldNormsWriterTest, OnlyIndexedFieldsWithNormsGetABuffer) {
  const schema::Schema schema = notes_schema();
  EXPECT_EQ(FieldNormsWriter::fields_with_fieldnorm(schema),
            (std::vector<Field>{Field(0), Field(2), Field(5)}));

  const FieldNormsWriter writer = FieldNormsWriter::for_schema(schema);
  for (uint32_t id = 0; id < schema.field_count(); ++id) {
    const bool has_buffer = id == 0 || id == 2 || id == 5;
    EXPECT_EQ(writer.ids(Field(id)).has_value(), has_buffer) << "field " << id;
  }
  // Nothing is recorded yet, so the 3000 bytes are reserved capacity, not size.
  EXPECT_EQ(writer.mem_usage(), 3 * FieldNormsWriter::kInitialCapacity);
}

TEST(FieldNormsWriterTest, SkippedDocumentsAndPaddingGetIdZero) {
  FieldNormsWriter writer = FieldNormsWriter::for_schema(notes_schema());
  writer.record(0, Field(0), 3);
  writer.record(3, Field(0), 41);  // rounds down to the id of 40
  writer.record(1, Field(2), 2);
  // The buffers hold four, two and no ids at this point, and all end at five.
  writer.pad_to(5);
  EXPECT_EQ(ids_of(writer, Field(0)), (std::vector<uint8_t>{3, 0, 0, 40, 0}));
  EXPECT_EQ(ids_of(writer, Field(2)), (std::vector<uint8_t>{0, 2, 0, 0, 0}));
  EXPECT_EQ(ids_of(writer, Field(5)), (std::vector<uint8_t>(5, 0)));
}

TEST(FieldNormsWriterTest, FieldsWithoutABufferAreIgnored) {
  FieldNormsWriter writer = FieldNormsWriter::for_schema(notes_schema());
  writer.record(0, Field(1), 7);   // text without norms
  writer.record(0, Field(3), 7);   // facet
  writer.record(0, Field(4), 7);   // not indexed
  writer.record(0, Field(99), 7);  // not in the schema
  EXPECT_FALSE(writer.ids(Field(1)).has_value());
  EXPECT_FALSE(writer.ids(Field(99)).has_value());
  // Field 0 has a buffer without records, so the optional is set and its span is empty.
  EXPECT_TRUE(writer.ids(Field(0))->empty());
}

TEST(FieldNormsWriterTest, BuffersGrowPastTheirInitialRoom) {
  FieldNormsWriter writer = FieldNormsWriter::for_schema(notes_schema());
  writer.record(2'500, Field(5), 1);
  EXPECT_EQ(writer.ids(Field(5))->size(), 2'501u);
  // A lower bound, since growth may reserve extra; the other two buffers keep their initial room.
  EXPECT_GE(writer.mem_usage(), 2'501u + 2 * FieldNormsWriter::kInitialCapacity);
}

using FieldNormsWriterDeathTest = ::testing::Test;

TEST(FieldNormsWriterDeathTest, RecordingADocumentTwiceOrOutOfOrderStops) {
  FieldNormsWriter writer = FieldNormsWriter::for_schema(notes_schema());
  writer.record(2, Field(0), 1);
  // The statement runs in a child process, so this writer keeps its three ids and the next
  // expectation starts from the same state.
  EXPECT_DEATH(writer.record(2, Field(0), 1), "Cannot register a given fieldnorm twice");
  EXPECT_DEATH(writer.record(1, Field(0), 1), "Cannot register a given fieldnorm twice");
  writer.record(2, Field(2), 1);  // another field of the same document is fine
}

}  // namespace
}  // namespace skelvan::fieldnorm
