/*
 * Sends two real files through one FakeTrash, the first accepted and the second refused, and
 * checks the files on disk and the final list.
 */
#include "platform/fake/fake_trash.h"

#include <gtest/gtest.h>

#include "testing/scratch_folder.h"

namespace velmo::platform::fake {
namespace {

namespace fs = std::filesystem;

TEST(FakeTrashTest, MovesItemsAsideAndRefusesOnDemand) {
  velmo::testing::ScratchFolder dir;
  // FakeTrash does not create its bin, so the rename would fail without this.
  fs::create_directory(dir.path() / "bin");
  FakeTrash trash(dir.path() / "bin");
  const auto a = dir.write("a.md", "a");
  const auto b = dir.write("b.md", "b");

  ASSERT_TRUE(trash.move_to_trash(a).has_value());
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(dir.read("bin/0-a.md"), "a");

  trash.refuse_with("no Trash here");
  auto refused = trash.move_to_trash(b);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "no Trash here");
  EXPECT_TRUE(fs::exists(b));
  // The refused file must not be listed.
  EXPECT_EQ(trash.trashed(), std::vector<fs::path>{a});
}

}  // namespace
}  // namespace velmo::platform::fake
