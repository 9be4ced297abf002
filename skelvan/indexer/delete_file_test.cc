/*
 * Writes delete files through a real index in a temporary folder and checks what comes back: the
 * new meta, the file's name and its exact bytes. A second write under the same stamp must be
 * refused.
 */
#include "skelvan/indexer/delete_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/index/index.h"

namespace skelvan::indexer {
namespace {

using directory::testing::TempFolder;
using index::SegmentFileKind;

// The index works on the folder's path, so each test declares the folder first and thereby
// destroys it last.
index::Index open_index(const TempFolder& folder) {
  auto dir = directory::MmapDirectory::open(folder.path());
  EXPECT_TRUE(dir.has_value());
  auto index = index::Index::open_or_create(std::move(*dir), schema::Schema());
  EXPECT_TRUE(index.has_value());
  return std::move(*index);
}

std::vector<uint8_t> bytes_of(const index::Segment& segment) {
  auto slice = segment.open_read(SegmentFileKind::kDelete);
  EXPECT_TRUE(slice.has_value());
  auto bytes = slice->read_bytes();
  EXPECT_TRUE(bytes.has_value());
  return {bytes->as_slice().begin(), bytes->as_slice().end()};
}

TEST(DeleteFileTest, Documents3And69OfSeventyDeleted) {
  TempFolder folder;
  const index::Index index = open_index(folder);
  index::Segment segment = index.new_segment().with_max_doc(70);
  // 70 documents take ceil(70 / 64) = 2 words, so the two removals touch one word each: document 3
  // is bit 3 of the first, document 69 is bit 5 of the second.
  common::BitSet alive = common::BitSet::with_max_value_and_full(70);
  alive.remove(3);
  alive.remove(69);

  auto written = write_delete_file(segment, alive, 17);
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  EXPECT_EQ(written->meta().num_deleted_docs(), 2u);
  EXPECT_EQ(written->meta().delete_opstamp(), 17u);
  EXPECT_EQ(written->meta().relative_path(SegmentFileKind::kDelete),
            segment.id().uuid_string() + ".17.del");
  // The caller's segment keeps its meta.
  EXPECT_EQ(segment.meta().deletes(), std::nullopt);

  // Clearing bit 3 turns the first byte from 0xff into 0xf7. The second word starts as 0x3f for
  // documents 64 to 69, and clearing bit 5 leaves 0x1f; the bits past document 69 are zero.
  const std::vector<uint8_t> expected = {
      70,   0,    0,    0,                             // max_doc
      0xf7, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  // all but document 3
      0x1f, 0,    0,    0,    0,    0,    0,    0,     // documents 64 to 68
  };
  EXPECT_EQ(bytes_of(*written), expected);
}

TEST(DeleteFileTest, AnExistingFileIsAnOpenWriteError) {
  TempFolder folder;
  const index::Index index = open_index(folder);
  const index::Segment segment = index.new_segment().with_max_doc(3);
  common::BitSet alive = common::BitSet::with_max_value_and_full(3);
  alive.remove(0);
  ASSERT_TRUE(write_delete_file(segment, alive, 5).has_value());
  // The alive set now differs, but segment and stamp are the same and so is the file name; the
  // first file must not be overwritten.
  alive.remove(1);
  auto again = write_delete_file(segment, alive, 5);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), SkelvanError::Kind::kOpenWriteError);
}

}  // namespace
}  // namespace skelvan::indexer
