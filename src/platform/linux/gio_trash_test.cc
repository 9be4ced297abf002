/*
 * Exercises the desktop Trash against real files: one test follows a file into the Trash and
 * checks its content and record, the other checks that a missing file is refused with a message.
 * Both switch to the private trash before trashing anything.
 */
#include "platform/linux/gio_trash.h"

#include <regex>

#include <gtest/gtest.h>

#include "testing/scratch_folder.h"
#include "testing/trash_home.h"

namespace velmo::platform {
namespace {

namespace fs = std::filesystem;

TEST(GioTrashTest, MovesAFileIntoTheTrashWithAValidInfoRecord) {
  const fs::path& trash = velmo::testing::use_private_trash();
  velmo::testing::ScratchFolder dir;
  const auto file = dir.write("Plan B.md", "keep me");

  ASSERT_TRUE(system_trash().move_to_trash(file).has_value());

  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(velmo::testing::read_file(trash / "files" / "Plan B.md"), "keep me");

  // The space in the name tests both rules: the record's file name keeps it, while the Path line
  // inside must show it as %20.
  const std::string info = velmo::testing::read_file(trash / "info" / "Plan B.md.trashinfo");
  // The record names the original place (percent-encoded) and the local time.
  const std::string path_line = "Path=" + std::regex_replace(file.string(), std::regex(" "), "%20");
  const std::regex shape("\\[Trash Info\\]\n" + path_line +
                         "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
  EXPECT_TRUE(std::regex_match(info, shape)) << info;
}

TEST(GioTrashTest, AMissingFileIsARefusalWithGiosText) {
  velmo::testing::use_private_trash();
  velmo::testing::ScratchFolder dir;
  auto result = system_trash().move_to_trash(dir.path() / "absent.md");
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().empty());
}

}  // namespace
}  // namespace velmo::platform
