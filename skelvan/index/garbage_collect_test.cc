/*
 * Runs garbage_collect_files on real temporary folders and checks both its report and what is left
 * on disk. The first test covers files kept by a live segment handle, the second files kept by the
 * commit in "meta.json" alone. Both plant files that nothing names, so that a collection which
 * deletes nothing cannot pass. Handles are dropped at chosen points, since a segment meta counts
 * as live for as long as one exists.
 */
#include "skelvan/index/garbage_collect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "skelvan/directory/test_util.h"
#include "skelvan/index/index.h"
#include "skelvan/index/save_metas.h"
#include "skelvan/index/segment.h"

namespace skelvan::index {
namespace {

using directory::testing::TempFolder;
using index::Segment;
using index::SegmentFileKind;

// Creates the segment's file of this kind with one byte in it and closes it through terminate.
// Returns void because the ASSERT macros require that of the function they stand in.
void write_file(const Segment& segment, SegmentFileKind kind) {
  auto writer = segment.open_write(kind);
  ASSERT_TRUE(writer.has_value());
  const uint8_t body[] = {7};
  ASSERT_TRUE(writer->write_all(body).has_value());
  ASSERT_TRUE(common::TerminatingWrite::terminate(std::move(*writer)).has_value());
}

// Lets lists of names be compared without relying on the order in which files were deleted.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(GarbageCollectTest, KeepsTheFilesOfLiveSegmentsAndMetaJson) {
  TempFolder folder;
  auto mmap = directory::MmapDirectory::open(folder.path());
  ASSERT_TRUE(mmap.has_value());
  auto opened = index::Index::open_or_create(std::move(*mmap), schema::Schema());
  ASSERT_TRUE(opened.has_value());
  const index::Index& idx = *opened;

  const Segment live = idx.new_segment();
  write_file(live, SegmentFileKind::kPostings);
  write_file(live, SegmentFileKind::kTempStore);
  // Held in an optional so that the handle can be dropped in mid-test while `live` stays.
  std::optional<Segment> gone = idx.new_segment();
  write_file(*gone, SegmentFileKind::kPostings);
  // Taken before the reset, because the path comes from the meta that goes away with the handle.
  const std::string gone_file = gone->meta().relative_path(SegmentFileKind::kPostings);
  gone.reset();
  // A managed file no segment names.
  {
    auto writer = idx.directory().open_write("stray.bin");
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(common::TerminatingWrite::terminate(std::move(*writer)).has_value());
  }

  auto result = garbage_collect_files(idx.directory(), idx.inventory());
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(sorted(result->deleted_files), sorted({gone_file, "stray.bin"}));
  EXPECT_TRUE(result->failed_to_delete_files.empty());
  const std::string postings = live.meta().relative_path(SegmentFileKind::kPostings);
  const std::string temp_store = live.meta().relative_path(SegmentFileKind::kTempStore);
  // The managed list has shrunk along with the folder: both deleted names are gone from it.
  // ".managed.json" is not in its own list, yet the file must remain.
  EXPECT_EQ(idx.directory().managed_paths(), sorted({"meta.json", postings, temp_store}));
  EXPECT_TRUE(folder.has("meta.json"));
  EXPECT_TRUE(folder.has(".managed.json"));
  EXPECT_FALSE(folder.has(gone_file));

  // Once the temporary store no longer belongs to the segment, it goes too.
  live.meta().untrack_temp_docstore();
  // The segment is still alive, but its meta no longer lists the temporary store, so this run
  // deletes that one file and keeps the postings.
  result = garbage_collect_files(idx.directory(), idx.inventory());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->deleted_files, std::vector<std::string>{temp_store});
  EXPECT_TRUE(folder.has(postings));
  EXPECT_FALSE(folder.has(temp_store));
}

// With every handle on its metas gone (the writer that made the commit
// closed), the files of the segments "meta.json" commits still live; a
// "meta.json" that cannot be read lets nothing be deleted.
TEST(GarbageCollectTest, KeepsTheFilesOfTheLastCommitWithNoHandleLeft) {
  TempFolder folder;
  auto mmap = directory::MmapDirectory::open(folder.path());
  ASSERT_TRUE(mmap.has_value());
  auto opened = index::Index::open_or_create(std::move(*mmap), schema::Schema());
  ASSERT_TRUE(opened.has_value());
  const index::Index& idx = *opened;

  // Declared outside the block so that the path outlives the segment and the metas that named it.
  std::string committed_file;
  {
    Segment segment = idx.new_segment().with_max_doc(1);
    write_file(segment, SegmentFileKind::kPostings);
    committed_file = segment.meta().relative_path(SegmentFileKind::kPostings);
    // Starts from the stored metas to keep the schema and settings, and replaces just the segments
    // and the stamp.
    auto meta = idx.load_metas();
    ASSERT_TRUE(meta.has_value());
    meta->segments = {segment.meta()};
    meta->opstamp = 1;
    ASSERT_TRUE(save_metas(*meta, idx.directory()).has_value());
  }
  // Confirms the setup: the block has released the segment and the loaded metas, so the inventory
  // alone would name no file. The committed one can be kept only through the collection's own read
  // of "meta.json".
  ASSERT_TRUE(idx.inventory().all().empty());
  {
    auto writer = idx.directory().open_write("stray.bin");
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(common::TerminatingWrite::terminate(std::move(*writer)).has_value());
  }

  auto result = garbage_collect_files(idx.directory(), idx.inventory());
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(result->deleted_files, std::vector<std::string>{"stray.bin"});
  EXPECT_TRUE(folder.has(committed_file));
  // The commit can still be read after the collection and lists its one segment.
  auto searchable = idx.searchable_segment_metas();
  ASSERT_TRUE(searchable.has_value());
  ASSERT_EQ(searchable->size(), 1u);

  // Damaged: nothing is deleted, not even a stray file.
  {
    // Written again, since the collection above deleted the first one.
    auto writer = idx.directory().open_write("stray.bin");
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(common::TerminatingWrite::terminate(std::move(*writer)).has_value());
  }
  // Cut off inside the array, so it does not parse as JSON.
  const std::string damaged = "{\"segments\": [";
  ASSERT_TRUE(
      idx.directory()
          .atomic_write(directory::kMetaFilepath,
                        std::span(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size()))
          .has_value());
  // The load fails before a living set exists, and its error is passed on as DataCorruption in
  // place of a list of deletions.
  result = garbage_collect_files(idx.directory(), idx.inventory());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), SkelvanError::Kind::kDataCorruption);
  EXPECT_TRUE(folder.has(committed_file));
  EXPECT_TRUE(folder.has("stray.bin"));
}

}  // namespace
}  // namespace skelvan::index
