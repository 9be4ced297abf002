#include "skelvan/index/garbage_collect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "skelvan/directory/test_util.h"
#include "skelvan/index/index.h"
#include "skelvan/index/segment.h"

namespace skelvan::index {
namespace {

using directory::testing::TempFolder;
using index::Segment;
using index::SegmentFileKind;

void write_file(const Segment& segment, SegmentFileKind kind) {
  auto writer = segment.open_write(kind);
  ASSERT_TRUE(writer.has_value());
  const uint8_t body[] = {7};
  ASSERT_TRUE(writer->write_all(body).has_value());
  ASSERT_TRUE(common::TerminatingWrite::terminate(std::move(*writer)).has_value());
}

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
  std::optional<Segment> gone = idx.new_segment();
  write_file(*gone, SegmentFileKind::kPostings);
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
  EXPECT_EQ(idx.directory().managed_paths(), sorted({"meta.json", postings, temp_store}));
  EXPECT_TRUE(folder.has("meta.json"));
  EXPECT_TRUE(folder.has(".managed.json"));
  EXPECT_FALSE(folder.has(gone_file));

  // Once the temporary store no longer belongs to the segment, it goes too.
  live.meta().untrack_temp_docstore();
  result = garbage_collect_files(idx.directory(), idx.inventory());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->deleted_files, std::vector<std::string>{temp_store});
  EXPECT_TRUE(folder.has(postings));
  EXPECT_FALSE(folder.has(temp_store));
}

}  // namespace
}  // namespace skelvan::index
