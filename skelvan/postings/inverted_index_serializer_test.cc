// A segment's inverted index written through its files on disk and read
// back through the segment.
#include "skelvan/postings/inverted_index_serializer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "skelvan/directory/composite_file.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/index/index.h"
#include "skelvan/index/segment.h"
#include "skelvan/postings/postings_test_util.h"
#include "skelvan/postings/term_postings_decoder.h"
#include "skelvan/termdict/term_dictionary.h"

namespace skelvan::postings {
namespace {

using directory::testing::TempFolder;
using index::SegmentFileKind;
using namespace testing;  // NOLINT: the fixtures' helpers

// Opens the folder as an on-disk index with the fixtures' schema, creating the index when the
// folder holds none.
index::Index open_index(const TempFolder& folder) {
  auto dir = directory::MmapDirectory::open(folder.path());
  EXPECT_TRUE(dir.has_value());
  auto index = index::Index::open_or_create(std::move(*dir), notes_schema());
  EXPECT_TRUE(index.has_value()) << index.error().to_string();
  return std::move(*index);
}

// The section of `field` in the segment's `kind` file.
common::FileSlice section(const index::Segment& segment, SegmentFileKind kind,
                          schema::Field field) {
  auto file = segment.open_read(kind);
  EXPECT_TRUE(file.has_value());
  auto composite = directory::CompositeFile::open(*file);
  EXPECT_TRUE(composite.has_value());
  auto slice = composite->open_read(field);
  EXPECT_TRUE(slice.has_value());
  return *slice;
}

TEST(InvertedIndexSerializerTest, WritesTheSegmentsThreeFiles) {
  TempFolder folder;
  const index::Index index = open_index(folder);
  const index::Segment segment = index.new_segment();
  {
    // The writers live only in this scope, so what is checked after it comes from the finished
    // files, read back through the segment.
    auto serializer = InvertedIndexSerializer::open(segment);
    ASSERT_TRUE(serializer.has_value()) << serializer.error().to_string();
    // The 3 tokens are the sum of the two documents' lengths, 2 and 1, and so of the frequencies
    // written for the single term below.
    auto body = serializer->new_field(kBody, 3, norms({2, 1}));
    ASSERT_TRUE(body.has_value());
    ASSERT_TRUE(body->new_term("note", true).has_value());
    body->write_doc(0, 2, std::vector<uint32_t>{0, 1});
    body->write_doc(1, 1, std::vector<uint32_t>{0});
    // The field has to close first: the serializer's close checks that no field is still open.
    ASSERT_TRUE(std::move(*body).close().has_value());
    ASSERT_TRUE(std::move(*serializer).close().has_value());
  }

  auto dict = termdict::TermDictionary::open(section(segment, SegmentFileKind::kTerms, kBody));
  ASSERT_TRUE(dict.has_value());
  const termdict::TermInfo info = dict->get("note")->value();
  // Two documents, then the byte ranges 0 to 4 in postings and in positions. The postings range
  // starts at 0 although the section opens with an 8-byte token count, because ranges count from
  // after that header.
  EXPECT_EQ(info, (termdict::TermInfo{2, {0, 4}, {0, 4}}));
  auto idx = section(segment, SegmentFileKind::kPostings, kBody).read_bytes();
  ASSERT_TRUE(idx.has_value());
  // The token count 3 in 8 bytes, then one byte per value with its top bit set: document deltas 0
  // and 1, then frequencies 2 and 1.
  const Bytes expected_idx = concat({le(3, 8), {0x80, 0x81, 0x82, 0x81}});
  EXPECT_EQ(Bytes(idx->as_slice().begin(), idx->as_slice().end()), expected_idx);
  auto pos = section(segment, SegmentFileKind::kPositions, kBody).read_bytes();
  ASSERT_TRUE(pos.has_value());
  std::vector<uint32_t> positions;
  ASSERT_TRUE(decode_positions(pos->as_slice(), positions).has_value());
  // Both documents' positions run together, {0, 1} then {0}, with no separator; the frequencies 2
  // and 1 tell where to split them.
  EXPECT_EQ(positions, (std::vector<uint32_t>{0, 1, 0}));
}

TEST(InvertedIndexSerializerTest, AFileThatExistsAlreadyIsTheDirectorysError) {
  TempFolder folder;
  const index::Index index = open_index(folder);
  const index::Segment segment = index.new_segment();
  {
    // Only the postings file is made beforehand, so open still creates the terms file and fails at
    // its second step, which is why the error checked below names the postings path.
    auto postings = segment.open_write(SegmentFileKind::kPostings);
    ASSERT_TRUE(postings.has_value());
    ASSERT_TRUE(common::TerminatingWrite::terminate(std::move(*postings)).has_value());
  }
  auto serializer = InvertedIndexSerializer::open(segment);
  ASSERT_FALSE(serializer.has_value());
  ASSERT_EQ(serializer.error().kind(), SkelvanError::Kind::kOpenWriteError);
  EXPECT_EQ(serializer.error().open_write().kind(), OpenWriteError::Kind::kFileAlreadyExists);
  EXPECT_EQ(serializer.error().open_write().filepath(),
            segment.meta().relative_path(SegmentFileKind::kPostings));
}

}  // namespace
}  // namespace skelvan::postings
