// The field-norm file: its bytes for a small schema, and reading it back.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "skelvan/common/file_handle.h"
#include "skelvan/common/file_slice.h"
#include "skelvan/fieldnorm/field_norm_reader.h"
#include "skelvan/fieldnorm/field_norm_readers.h"
#include "skelvan/fieldnorm/field_norms_test_util.h"
#include "skelvan/fieldnorm/field_norms_writer.h"

namespace skelvan::fieldnorm {
namespace {

using common::FileSlice;
using schema::Field;
using testing::MemoryFieldNorms;
using testing::notes_schema;

std::string as_text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

FileSlice slice_of(const std::vector<uint8_t>& bytes) { return FileSlice::from(bytes); }

// Three documents of the notes schema: title 3 tokens, none, 45 tokens;
// size 1 and 2 values, none; body never recorded (padded with id 0).
FieldNormsWriter three_notes() {
  FieldNormsWriter writer = FieldNormsWriter::for_schema(notes_schema());
  writer.record(0, Field(0), 3);
  writer.record(0, Field(2), 1);
  writer.record(1, Field(2), 2);
  writer.record(2, Field(0), 45);  // id 42: count 44 <= 45 < 46
  writer.pad_to(3);
  return writer;
}

std::vector<uint8_t> ids_of(const FieldNormReader& reader) {
  std::vector<uint8_t> ids;
  for (uint32_t doc = 0; doc < reader.num_docs(); ++doc) ids.push_back(reader.id_at(doc));
  return ids;
}

TEST(FieldNormsFileTest, BytesOfThreeNotes) {
  MemoryFieldNorms file;
  ASSERT_TRUE(three_notes().serialize(file.serializer(), std::nullopt).has_value());
  EXPECT_TRUE(file.state->terminated);

  // Sections in field order: title (field 0) at 0, size (field 2) at 3,
  // body (field 5) at 6. Then the table: VInt 3 sections; per section
  // VInt(start delta), field id u32 LE, VInt(index 0); then its length, 19.
  // clang-format off
  const std::string expected = std::string(
      "\x03\x00\x2a"                    // title: 3 tokens, none, 45 tokens
      "\x01\x02\x00"                    // size: 1 value, 2 values, none
      "\x00\x00\x00"                    // body: padding only
      "\x83"                            // 3 sections
      "\x80" "\x00\x00\x00\x00" "\x80"  // field 0 at 0
      "\x83" "\x02\x00\x00\x00" "\x80"  // field 2 at 3
      "\x83" "\x05\x00\x00\x00" "\x80"  // field 5 at 6
      "\x13\x00\x00\x00",              // table length
      9 + 19 + 4);
  // clang-format on
  EXPECT_EQ(as_text(file.state->bytes), expected);
}

TEST(FieldNormsFileTest, ASchemaWithoutNormsStillGetsAFile) {
  auto builder = schema::Schema::builder();
  builder.add_field(schema::FieldEntry::new_facet("tags", schema::FacetOptions{}));
  FieldNormsWriter writer = FieldNormsWriter::for_schema(std::move(builder).build());
  writer.pad_to(4);
  MemoryFieldNorms file;
  ASSERT_TRUE(writer.serialize(file.serializer(), std::nullopt).has_value());
  EXPECT_EQ(as_text(file.state->bytes), std::string("\x80\x01\x00\x00\x00", 5));

  auto readers = FieldNormReaders::open(slice_of(file.state->bytes));
  ASSERT_TRUE(readers.has_value());
  auto reader = readers->field_reader(Field(0));
  ASSERT_TRUE(reader.has_value());
  EXPECT_FALSE(reader->has_value());
}

TEST(FieldNormsFileTest, ReadersGiveBackTheIdsAndCounts) {
  MemoryFieldNorms file;
  ASSERT_TRUE(three_notes().serialize(file.serializer(), std::nullopt).has_value());
  auto readers = FieldNormReaders::open(slice_of(file.state->bytes));
  ASSERT_TRUE(readers.has_value());

  auto title = readers->field_reader(Field(0));
  ASSERT_TRUE(title.has_value() && title->has_value());
  EXPECT_EQ((*title)->num_docs(), 3u);
  EXPECT_EQ(ids_of(**title), (std::vector<uint8_t>{3, 0, 42}));
  EXPECT_EQ((*title)->token_count_at(2), 44u);

  auto size = readers->field_reader(Field(2));
  ASSERT_TRUE(size.has_value() && size->has_value());
  EXPECT_EQ(ids_of(**size), (std::vector<uint8_t>{1, 2, 0}));

  auto body = readers->field_reader(Field(5));
  ASSERT_TRUE(body.has_value() && body->has_value());
  EXPECT_EQ(ids_of(**body), (std::vector<uint8_t>{0, 0, 0}));

  // Fields without norms have no section.
  for (const uint32_t id : {1u, 3u, 4u, 6u}) {
    auto none = readers->field_reader(Field(id));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value()) << "field " << id;
  }

  // A copy shares the file and outlives the original.
  std::optional<FieldNormReaders> original = std::move(*readers);
  const FieldNormReaders copy = *original;
  original.reset();
  EXPECT_EQ(ids_of(**copy.field_reader(Field(0))), (std::vector<uint8_t>{3, 0, 42}));
}

TEST(FieldNormsFileTest, ReversingMappingWritesIdsInNewOrder) {
  MemoryFieldNorms file;
  const std::vector<uint32_t> new_to_old = {2, 1, 0};
  ASSERT_TRUE(three_notes().serialize(file.serializer(), new_to_old).has_value());
  auto readers = FieldNormReaders::open(slice_of(file.state->bytes));
  ASSERT_TRUE(readers.has_value());
  EXPECT_EQ(ids_of(**readers->field_reader(Field(0))), (std::vector<uint8_t>{42, 0, 3}));
  EXPECT_EQ(ids_of(**readers->field_reader(Field(2))), (std::vector<uint8_t>{0, 2, 1}));
}

TEST(FieldNormsFileTest, AWriteFailureStopsTheFile) {
  auto state = std::make_shared<directory::testing::MemoryWrite::State>();
  // A writer that accepts nothing: the first flush fails with write-zero.
  FieldNormsSerializer serializer(
      directory::FileWriter(std::make_unique<directory::testing::MemoryWrite>(state, 0)));
  auto written = three_notes().serialize(std::move(serializer), std::nullopt);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), IoErrorKind::kWriteZero);
  EXPECT_FALSE(state->terminated);
}

TEST(FieldNormsFileTest, ConstantReader) {
  struct Case {
    uint32_t count;
    uint8_t id;
    uint32_t table_count;
  };
  for (const Case& c :
       {Case{1, 1, 1}, Case{0, 0, 0}, Case{41, 40, 40}, Case{4'000'000'000u, 255, 2'013'265'944}}) {
    const FieldNormReader reader = FieldNormReader::constant_reader(10, c.count);
    EXPECT_EQ(reader.num_docs(), 10u);
    for (uint32_t doc = 0; doc < 10; ++doc) {
      ASSERT_EQ(reader.id_at(doc), c.id) << "count " << c.count;
      ASSERT_EQ(reader.token_count_at(doc), c.table_count);
    }
  }
}

TEST(FieldNormsFileTest, ADamagedTableIsAnIoError) {
  auto readers = FieldNormReaders::open(slice_of({0x80, 0x01, 0x00}));
  ASSERT_FALSE(readers.has_value());
  EXPECT_EQ(readers.error().kind(), SkelvanError::Kind::kIoError);

  // The table claims more bytes than the file has.
  readers = FieldNormReaders::open(slice_of({0x80, 0x10, 0x00, 0x00, 0x00}));
  ASSERT_FALSE(readers.has_value());
  EXPECT_EQ(readers.error().kind(), SkelvanError::Kind::kIoError);
}

// A file whose bytes before `readable_from` cannot be read.
class UnreadableStart final : public common::FileHandle {
 public:
  UnreadableStart(std::vector<uint8_t> bytes, uint64_t readable_from)
      : inner_(ownedbytes::OwnedBytes::from_vec(std::move(bytes))), readable_from_(readable_from) {}

  uint64_t len() const override { return inner_.len(); }
  std::string debug_string() const override { return "UnreadableStart"; }
  IoResult<ownedbytes::OwnedBytes> read_bytes(uint64_t start, uint64_t end) const override {
    if (start < readable_from_) return std::unexpected(IoError::from_errno(EIO));
    return inner_.read_bytes(start, end);
  }

 private:
  common::OwnedBytesHandle inner_;
  uint64_t readable_from_;
};

TEST(FieldNormsFileTest, ASectionThatCannotBeReadIsAnIoError) {
  MemoryFieldNorms file;
  ASSERT_TRUE(three_notes().serialize(file.serializer(), std::nullopt).has_value());
  // The table (from byte 9) reads; the sections before it do not.
  auto readers =
      FieldNormReaders::open(FileSlice(std::make_shared<UnreadableStart>(file.state->bytes, 9)));
  ASSERT_TRUE(readers.has_value());
  auto title = readers->field_reader(Field(0));
  ASSERT_FALSE(title.has_value());
  EXPECT_EQ(title.error().kind(), SkelvanError::Kind::kIoError);
  EXPECT_EQ(title.error().io().os_code(), EIO);
  // A field without a section needs no read.
  auto path = readers->field_reader(Field(1));
  ASSERT_TRUE(path.has_value());
  EXPECT_FALSE(path->has_value());
}

}  // namespace
}  // namespace skelvan::fieldnorm
