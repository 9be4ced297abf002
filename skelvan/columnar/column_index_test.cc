/*
 * Checks column indexes from the serialized bytes through to the answers of the opened index. Most
 * tests write an index with serialize, compare its exact bytes, open it again and query it in both
 * directions. Empty is built directly, since it has no byte form. The last two tests cover
 * failure: damaged bytes must give the expected error, and a writer that runs out of room must
 * have its error passed on.
 */
#include "skelvan/columnar/column_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skelvan/columnar/column_index_serializer.h"
#include "skelvan/common/write.h"

namespace skelvan::columnar {
namespace {

using ownedbytes::OwnedBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Also checks that the returned length equals the bytes that reached the writer, the code byte
// included.
std::vector<uint8_t> serialize(const SerializableColumnIndex& index) {
  common::VecWriter writer;
  auto written = serialize_column_index(index, writer);
  EXPECT_TRUE(written) << written.error().text();
  EXPECT_EQ(written.value_or(0), writer.bytes().size());
  return writer.take();
}

// A failed open is recorded, and an empty index over no documents stands in, so the caller can go
// on without reading a value that is not there.
ColumnIndex open(const std::vector<uint8_t>& bytes) {
  auto index = open_column_index(OwnedBytes::copy_from(bytes));
  EXPECT_TRUE(index) << index.error().text();
  return index ? *index : ColumnIndex::empty(0);
}

std::pair<uint32_t, uint32_t> pair(RowRange range) { return {range.start, range.end}; }

TEST(ColumnIndex, FullIsOneByte) {
  EXPECT_THAT(serialize(SerializableColumnIndex::full()), ElementsAre(0x00));
  // Bytes after the code are ignored.
  const ColumnIndex index = open({0x00, 0xFF, 0x13});
  EXPECT_EQ(index.kind(), ColumnIndexKind::kFull);
  EXPECT_EQ(index.cardinality(), Cardinality::kFull);
  // A Full index stores no count, so the number of value rows passed in comes straight back.
  EXPECT_EQ(index.num_docs(7), 7u);
  EXPECT_EQ(pair(index.value_row_ids(4)), std::pair(4u, 5u));
  EXPECT_EQ(pair(index.docid_range_to_rowids(2, 9)), std::pair(2u, 9u));
  std::vector<uint32_t> rows = {1, 3, 8};
  index.select_batch_in_place(0, rows);
  EXPECT_THAT(rows, ElementsAre(1, 3, 8));
}

TEST(ColumnIndex, Optional) {
  const std::vector<uint32_t> docs = {1, 5, 9};
  SliceIterable<uint32_t> rows_with_value(docs);
  const std::vector<uint8_t> bytes =
      serialize(SerializableColumnIndex::optional(rows_with_value, 10));
  // After code 1 comes the row count 10 as 0x8A, the top bit marking the last byte of the number.
  // The documents 1, 5 and 9 follow as two-byte numbers, low byte first.
  EXPECT_THAT(bytes, ElementsAre(0x01, 0x8A, 0x01, 0x00, 0x05, 0x00, 0x09, 0x00, 0x00, 0x00, 0x02,
                                 0x00, 0x01, 0x00));
  const ColumnIndex index = open(bytes);
  ASSERT_EQ(index.kind(), ColumnIndexKind::kOptional);
  ASSERT_NE(index.optional_index(), nullptr);
  EXPECT_EQ(index.num_docs(3), 10u);
  EXPECT_EQ(pair(index.value_row_ids(5)), std::pair(1u, 2u));
  EXPECT_EQ(pair(index.value_row_ids(4)), std::pair(0u, 0u));       // no value
  EXPECT_EQ(pair(index.value_row_ids(70'000)), std::pair(0u, 0u));  // past the last block
  EXPECT_EQ(pair(index.docid_range_to_rowids(0, 10)), std::pair(0u, 3u));
  // Only document 5 lies in [2, 9), and it holds row 1.
  EXPECT_EQ(pair(index.docid_range_to_rowids(2, 9)), std::pair(1u, 2u));
  // An end past the last document is allowed: its rank stays at 3, the number of values.
  EXPECT_EQ(pair(index.docid_range_to_rowids(6, 100)), std::pair(2u, 3u));
  // The ranks are 2 for document 9 and 1 for document 2; the end is raised to the start, giving
  // [2, 2).
  EXPECT_EQ(pair(index.docid_range_to_rowids(9, 2)), std::pair(2u, 2u));  // inverted: empty
  std::vector<uint32_t> rows = {0, 2};
  index.select_batch_in_place(0, rows);
  EXPECT_THAT(rows, ElementsAre(1, 9));
}

// Start offsets 0, 2, 2, 5: document 0 owns rows 0 and 1, document 1 none,
// document 2 rows 2 to 4.
TEST(ColumnIndex, MultivaluedRowMapping) {
  const std::vector<uint32_t> offsets = {0, 2, 2, 5};
  SliceIterable<uint32_t> start_offsets(offsets);
  const std::vector<uint8_t> bytes = serialize(SerializableColumnIndex::multivalued(start_offsets));
  // Code 2, codec Bitpacked, statistics (0, gcd 1, 5, 4 rows), 4 values of 3 bits.
  EXPECT_THAT(bytes, ElementsAre(0x02, 0x00, 0x80, 0x81, 0x85, 0x84, 0x90, 0x0A));
  const ColumnIndex index = open(bytes);
  ASSERT_EQ(index.kind(), ColumnIndexKind::kMultivalued);
  EXPECT_EQ(index.cardinality(), Cardinality::kMultivalued);
  // Four offsets bound three documents; the argument plays no part for this kind.
  EXPECT_EQ(index.num_docs(5), 3u);

  const std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> docs = {
      {0, {0, 2}}, {1, {2, 2}}, {2, {2, 5}}, {3, {0, 0}}};
  // Document 1 has no value, yet its range is empty at row 2, where its offsets meet. Document 3
  // is past the end and gets [0, 0).
  for (const auto& [doc, rows] : docs) EXPECT_EQ(pair(index.value_row_ids(doc)), rows) << doc;

  // Exact ranges: [1, 2) is document 1's rows alone, none, not document 2's
  // as well.
  struct Case {
    uint32_t start, end;
    std::pair<uint32_t, uint32_t> rows;
  };
  for (const Case& c :
       {Case{0, 1, {0, 2}}, Case{1, 2, {2, 2}}, Case{1, 3, {2, 5}}, Case{0, 3, {0, 5}},
        Case{2, 9, {2, 5}}, Case{3, 9, {5, 5}}, Case{2, 1, {2, 2}}}) {
    // Documents past the end are clamped to the last offset here, so [3, 9) gives [5, 5), unlike
    // the [0, 0) of value_row_ids(3).
    EXPECT_EQ(pair(index.docid_range_to_rowids(c.start, c.end)), c.rows)
        << "[" << c.start << ", " << c.end << ")";
  }

  // Rows 0 and 1 both belong to document 0, rows 3 and 4 to document 2, so four rows shrink to two
  // documents.
  std::vector<uint32_t> rows = {0, 1, 3, 4};
  index.select_batch_in_place(0, rows);
  EXPECT_THAT(rows, ElementsAre(0, 2));
  rows = {3};
  // Starting from document 1, row 3 falls in [2, 5) and gives document 2: the result is a document
  // number of the column, not a distance from first_doc.
  index.select_batch_in_place(1, rows);
  EXPECT_THAT(rows, ElementsAre(2));
  rows.clear();
  index.select_batch_in_place(0, rows);
  EXPECT_THAT(rows, IsEmpty());
}

TEST(ColumnIndex, Empty) {
  const ColumnIndex index = ColumnIndex::empty(4);
  EXPECT_EQ(index.kind(), ColumnIndexKind::kEmpty);
  EXPECT_EQ(index.cardinality(), Cardinality::kOptional);
  EXPECT_EQ(ColumnIndex::empty(0).cardinality(), Cardinality::kFull);
  // The count comes from the index itself, even when there are no value rows.
  EXPECT_EQ(index.num_docs(0), 4u);
  EXPECT_EQ(pair(index.value_row_ids(2)), std::pair(0u, 0u));
  EXPECT_EQ(pair(index.docid_range_to_rowids(0, 4)), std::pair(0u, 0u));
  std::vector<uint32_t> rows = {0, 1};
  index.select_batch_in_place(0, rows);
  EXPECT_THAT(rows, IsEmpty());
}

TEST(ColumnIndex, DamagedIndexesAreErrors) {
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    IoErrorKind kind;
    std::string text;  // empty: any text
  };
  // Each case breaks one thing. In "optional cut short" no byte has its top bit set, so the row
  // count never ends. "no start offset" has a row count of 0 (the last 0x80), though even a column
  // without documents needs one offset. "start offsets not from 0" has a minimum of 1. "start
  // offsets cut short" lacks the second of the two bytes that four 3-bit values need.
  const std::vector<Case> cases = {
      {"no byte",
       {},
       IoErrorKind::kUnexpectedEof,
       "Failed to deserialize column index. Empty buffer."},
      {"code 3", {0x03}, IoErrorKind::kInvalidData, "Invalid data"},
      {"code 255", {0xFF, 0x00}, IoErrorKind::kInvalidData, "Invalid data"},
      {"optional cut short",
       {0x01, 0x0A, 0x00, 0x00},
       IoErrorKind::kInvalidData,
       "Reach end of buffer while reading VInt"},
      {"optional without body", {0x01}, IoErrorKind::kInvalidData, ""},
      {"start offsets without codec", {0x02}, IoErrorKind::kInvalidData, ""},
      {"start offsets of an unknown codec", {0x02, 0x07}, IoErrorKind::kInvalidData, ""},
      {"no start offset", {0x02, 0x00, 0x80, 0x81, 0x80, 0x80}, IoErrorKind::kInvalidData, ""},
      {"start offsets not from 0",
       {0x02, 0x00, 0x81, 0x81, 0x80, 0x81},
       IoErrorKind::kInvalidData,
       ""},
      {"start offsets cut short",
       {0x02, 0x00, 0x80, 0x81, 0x85, 0x84, 0x90},
       IoErrorKind::kInvalidData,
       ""},
  };
  for (const Case& c : cases) {
    auto index = open_column_index(OwnedBytes::copy_from(c.bytes));
    // Stops the test here on an unexpected success, since error() may be read only on a failure.
    ASSERT_FALSE(index) << c.name;
    EXPECT_EQ(index.error().kind(), c.kind) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(index.error().text(), c.text) << c.name;
    }
  }
}

// Accepts `budget` bytes, then refuses.
class ShortWriter final : public common::Write {
 public:
  explicit ShortWriter(size_t budget) : budget_(budget) {}
  // Takes as much as the budget allows and reports that count; the error comes only on the next
  // call, once nothing is left. A write can therefore be partly accepted before it fails.
  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    if (budget_ == 0) return std::unexpected(IoError::other("disk full"));
    const size_t n = std::min(budget_, bytes.size());
    written.insert(written.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
    budget_ -= n;
    return n;
  }
  IoResult<void> flush() override { return {}; }
  std::vector<uint8_t> written;

 private:
  size_t budget_;
};

TEST(ColumnIndex, WriteErrorsPassThrough) {
  const std::vector<uint32_t> docs = {1, 5, 9};
  SliceIterable<uint32_t> rows_with_value(docs);
  const std::vector<uint32_t> offsets = {0, 2, 2, 5};
  SliceIterable<uint32_t> start_offsets(offsets);
  for (const SerializableColumnIndex& index :
       {SerializableColumnIndex::full(), SerializableColumnIndex::optional(rows_with_value, 10),
        SerializableColumnIndex::multivalued(start_offsets)}) {
    // Budget 0 fails on the code byte, 1 right after it, and 3 inside the body.
    for (size_t budget : {0, 1, 3}) {
      ShortWriter writer(budget);
      // A Full index is one byte long, so a budget of 1 or 3 would let it succeed.
      if (index.cardinality() == Cardinality::kFull && budget > 0) continue;
      auto written = serialize_column_index(index, writer);
      ASSERT_FALSE(written) << budget;
      EXPECT_EQ(written.error().text(), "disk full");
      // The bytes accepted before the failure are still there, exactly as many as the budget.
      EXPECT_EQ(writer.written.size(), budget);
    }
  }
}

}  // namespace
}  // namespace skelvan::columnar
