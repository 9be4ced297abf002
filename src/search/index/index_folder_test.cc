/*
 * Runs the index folder code against folders on disk, under a scratch directory. A table of
 * version-file contents drives the version check, an index built with a different schema drives
 * the wipe, and two writers on one index drive the lock wait. Captured standard error is asserted
 * too, since the rebuild lines tell which path was taken.
 */
#include "search/index/index_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>

#include "testing/scratch_folder.h"

namespace velmo::search::index {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct VersionCase {
  std::optional<std::string_view> content;  // none: no version file
  bool kept;
  std::string_view found;  // as the rebuild line names it
};

class IndexVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(IndexVersionTest, OnlySixKeepsTheFolder) {
  const VersionCase& c = GetParam();
  velmo::testing::ScratchFolder scratch;
  const fs::path folder = scratch.path() / "skelvan";
  // A rebuild removes the whole folder, so whether this file survives tells a kept folder from a
  // recreated one.
  scratch.write("skelvan/marker", "engine file");
  if (c.content) scratch.write("skelvan/velmo-index-version", *c.content);

  ::testing::internal::CaptureStderr();
  auto ensured = ensure_index_version(folder);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ensured.has_value()) << ensured.error().message();
  EXPECT_EQ(fs::exists(folder / "marker"), c.kept);
  if (c.kept) {
    EXPECT_EQ(lines, "");
    // A kept version file is not rewritten: " 6\n" counts as 6 and stays those three bytes, so the
    // case's own text is expected.
    EXPECT_EQ(velmo::testing::read_file(folder / kIndexVersionFile), *c.content);
  } else {
    EXPECT_EQ(lines, "[indexer] index version " + std::string(c.found) + " != 6; rebuilding " +
                         folder.string() + "\n");
    EXPECT_EQ(velmo::testing::read_file(folder / kIndexVersionFile), "6");
  }
}

// In "06x" the digits read as 6, but the "x" left over makes the whole text no version; "7" parses
// and is therefore named as Some(7).
INSTANTIATE_TEST_SUITE_P(
    Table, IndexVersionTest,
    ::testing::Values(VersionCase{"6", true, ""}, VersionCase{" 6\n", true, ""},
                      VersionCase{"+6", true, ""}, VersionCase{"7", false, "Some(7)"},
                      VersionCase{"06x", false, "None"}, VersionCase{"", false, "None"},
                      VersionCase{std::nullopt, false, "None"}));

TEST(IndexFolderTest, AFreshFolderGetsAnEmptyIndexAndAnotherSchemaIsWipedOnce) {
  velmo::testing::ScratchFolder scratch;
  const fs::path folder = scratch.path() / "skelvan";
  const SearchSchema schema = SearchSchema::build();

  // An index of another schema, with a valid version file.
  {
    skelvan::schema::SchemaBuilder other;
    other.add_field(skelvan::schema::FieldEntry::new_text("only", skelvan::schema::TextOptions{}));
    fs::create_directories(folder);
    auto directory = skelvan::directory::MmapDirectory::open(folder);
    ASSERT_TRUE(directory.has_value());
    ASSERT_TRUE(
        skelvan::index::Index::open_or_create(std::move(*directory), std::move(other).build()));
    // Lets the first version check pass; otherwise the folder would be wiped there, and the open
    // that fails on the schema would not be reached.
    scratch.write("skelvan/velmo-index-version", "6");
  }
  ::testing::internal::CaptureStderr();
  auto index = open_index_folder(folder, schema);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(index.has_value()) << index.error().message();
  EXPECT_EQ(index->schema(), schema.schema);
  EXPECT_THAT(lines,
              StartsWith("[indexer] index dir incompatible (Generic error: skelvan index: "));
  // The wipe, then the version check of the emptied folder.
  EXPECT_THAT(lines, HasSubstr("); wiping " + folder.string() +
                               " and rebuilding\n[indexer] index "
                               "version None != 6; rebuilding " +
                               folder.string() + "\n"));
  EXPECT_EQ(std::ranges::count(lines, '\n'), 2);

  // Opened again, the same index is kept without a word.
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(open_index_folder(folder, schema).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(IndexFolderTest, TheWriterWaitsForALockReleasedInTimeAndNamesOneHeldTooLong) {
  velmo::testing::ScratchFolder scratch;
  const SearchSchema schema = SearchSchema::build();
  auto index = open_index_folder(scratch.path() / "skelvan", schema);
  ASSERT_TRUE(index.has_value());

  auto held = open_writer(*index);
  ASSERT_TRUE(held.has_value()) << held.error().message();
  // Three tries with two pauses of 1 ms between them; the third failure returns without a further
  // pause.
  auto refused = open_writer(*index, WriterLockWait{3, std::chrono::milliseconds(1)});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), AppError::Kind::kGeneric);
  EXPECT_THAT(refused.error().first(), StartsWith("skelvan writer: "));

  // The holder lets go while the next writer waits.
  std::optional<skelvan::writer::IndexWriter> holder(std::move(*held));
  // Declared after the holder it captures by reference, so the thread is joined before the holder
  // is destroyed.
  std::jthread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holder.reset();
  });
  // The default wait is 101 tries with 100 pauses of 50 ms, at least 5 s in all, which leaves
  // ample room for a lock freed after about 100 ms.
  auto waited = open_writer(*index);
  EXPECT_TRUE(waited.has_value()) << waited.error().message();
}

}  // namespace
}  // namespace velmo::search::index
