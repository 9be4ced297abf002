// Damaged stored-document files: every cut, flipped or overwritten copy of a
// sound store opens to an error or reads whole, each document its value or
// an error, and stacks into a merged store that reads the same way. A raw
// walk of every document yields them all, or ends with an error.
// SKELVAN_DAMAGE_SCALE and SKELVAN_DAMAGE_SEED widen the run by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "skelvan/common/bit_set.h"
#include "skelvan/common/damage_test_util.h"
#include "skelvan/document/binary_deserializer.h"
#include "skelvan/document/binary_serializer.h"
#include "skelvan/document/document.h"
#include "skelvan/fastfield/alive_bitset.h"
#include "skelvan/schema/schema.h"
#include "skelvan/store/compression.h"
#include "skelvan/store/store_test_util.h"

namespace skelvan::store {
namespace {

using Bytes = std::vector<uint8_t>;
using document::OwnedValue;
using document::SkelvanDocument;
using schema::Field;
using testing::TestStore;
using testing::WriteOptions;

constexpr uint32_t kNumDocs = 24;

// Notes-like documents: a path, a number, tags in an array and an object of
// nested values, in blocks of a few documents each.
std::vector<Bytes> sample_documents(const schema::Schema& schema) {
  std::vector<Bytes> out;
  for (uint32_t i = 0; i < kNumDocs; ++i) {
    SkelvanDocument doc;
    doc.add_text(Field(0),
                 "notes/folder " + std::to_string(i % 5) + "/note " + std::to_string(i) + ".md");
    doc.add_u64(Field(1), uint64_t{i} * 977);
    doc.add_field_value(Field(2), OwnedValue::array({OwnedValue::str("tag" + std::to_string(i % 3)),
                                                     OwnedValue::i64(-int64_t{i})}));
    doc.add_field_value(Field(2), OwnedValue::object({{"done", OwnedValue::boolean(i % 2 == 0)},
                                                      {"title", OwnedValue::str("Title")}}));
    Bytes bytes;
    document::BinaryDocumentSerializer serializer(schema, bytes);
    EXPECT_TRUE(serializer.serialize_doc(doc).has_value());
    out.push_back(std::move(bytes));
  }
  return out;
}

schema::Schema sample_schema() {
  schema::SchemaBuilder builder;
  builder.add_text_field("path", schema::kStored);
  schema::NumericOptions size;
  size.stored = true;
  builder.add_field(schema::FieldEntry::new_u64("size", size));
  schema::JsonObjectOptions meta;
  meta.stored = true;
  builder.add_field(schema::FieldEntry::new_json("meta", meta));
  return std::move(builder).build();
}

// Reads the store in `file` whole: the bytes of `num_docs` documents by
// number (as a search fetches its hits), and by the raw walk over that many
// live documents (as a merge walks a segment), each decoded when `decode`.
// The walk gives every document or ends with an error; the result says
// whether it gave them all without one (false also when the store did not
// open).
bool read_whole(const Bytes& file, uint32_t num_docs, bool decode) {
  auto reader = StoreReader::open(common::FileSlice::from(file), 4);
  if (!reader) return false;
  for (uint32_t doc = 0; doc < num_docs; ++doc) (void)reader->get_document_bytes(doc);
  const fastfield::AliveBitSet alive =
      fastfield::AliveBitSet::from_bit_set(common::BitSet::with_max_value_and_full(num_docs));
  RawDocIterator walk = reader->iter_raw(&alive);
  uint32_t docs = 0;
  bool failed = false;
  while (auto bytes = walk.next()) {
    if (!*bytes) {
      failed = true;
      continue;
    }
    ++docs;
    if (decode && !document::deserialize_document(bytes->value().as_slice())) failed = true;
  }
  EXPECT_TRUE(failed || docs == num_docs) << docs << " of " << num_docs << " documents";
  return !failed && docs == num_docs;
}

// The store `sound` followed by the store in `file`, stacked as a merge does
// it; nothing when either fails.
std::optional<Bytes> stack_after(const Bytes& sound, const Bytes& file,
                                 const WriteOptions& options) {
  auto damaged = StoreReader::open(common::FileSlice::from(file), 0);
  if (!damaged) return std::nullopt;
  TestStore merged(options);
  if (!merged.writer->stack(testing::open_store(sound, 0))) return std::nullopt;
  if (!merged.writer->stack(std::move(*damaged))) return std::nullopt;
  auto closed = std::move(*merged.writer).close();
  merged.writer.reset();
  if (!closed) return std::nullopt;
  return merged.file->bytes;
}

// A block whose announced length its bytes cannot expand to is refused
// before any room is made for that length, whole or in part.
TEST(StoreDamageTest, AnAnnouncedLengthBeyondWhatTheBytesCanHoldIsRefused) {
  const Decompressor lz4(Compressor::kLz4);
  // 0x7fffffff announced in front of a one-byte body (a literal-only token).
  const Bytes stored = {0xff, 0xff, 0xff, 0x7f, 0x00};
  EXPECT_EQ(lz4.announced_length(stored), std::nullopt);
  EXPECT_EQ(lz4.decompress_prefix(stored, 1 << 20), std::nullopt);
  EXPECT_FALSE(lz4.decompress(stored).has_value());
  // The same body announcing its true length of zero bytes is a block.
  const Bytes empty = {0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(lz4.announced_length(empty), std::optional<size_t>(0));
}

TEST(StoreDamageTest, DamagedStoresReadWholeOrFailAndStackTheSameWay) {
  const schema::Schema schema = sample_schema();
  const std::vector<Bytes> documents = sample_documents(schema);
  for (const Compressor compressor : {Compressor::kLz4, Compressor::kNone}) {
    SCOPED_TRACE(static_cast<int>(compressor));
    const WriteOptions options{compressor, 300, false};
    const Bytes good = testing::write_store(documents, options);
    ASSERT_TRUE(read_whole(good, kNumDocs, true));
    skelvan::testing::DamagePlan plan;
    plan.seed = 21 + static_cast<uint64_t>(compressor);
    plan.truncations = 200;
    plan.flips = 550;
    plan.overwrites = 250;
    skelvan::testing::for_each_damage(
        good, plan, [&](std::span<const uint8_t> bytes, const std::string& what) {
          SCOPED_TRACE(what);
          const Bytes copy(bytes.begin(), bytes.end());
          (void)read_whole(copy, kNumDocs, true);
          // The merged store holds the same damaged blocks, already decoded above.
          if (const std::optional<Bytes> merged = stack_after(good, copy, options)) {
            (void)read_whole(*merged, 2 * kNumDocs, false);
          }
        });
  }
}

}  // namespace
}  // namespace skelvan::store
