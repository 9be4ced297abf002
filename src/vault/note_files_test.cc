#include "vault/note_files.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/scratch_folder.h"
#include "testing/unprivileged.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class NoteFilesTest : public ::testing::Test {
 protected:
  explicit NoteFilesTest(
      velmo::testing::ScratchPlace place = velmo::testing::ScratchPlace::kBuildTree)
      : vault_(place) {}

  velmo::testing::ScratchFolder vault_;
};

// The fixture in a folder that a test dropping its privileges can reach.
class UnprivilegedNoteFilesTest : public NoteFilesTest {
 protected:
  UnprivilegedNoteFilesTest() : NoteFilesTest(velmo::testing::ScratchPlace::kOpenToOthers) {}
};

TEST_F(NoteFilesTest, ListsIndexableNotesOnly) {
  for (const char* rel :
       {"a.md", "sub/b.md", "sub/deeper/c.md", ".velmo/hidden.md", "AGENTS.md", "sub/AGENTS.md",
        ".archive/d.md", ".archive/.inner/e.md", ".attachments/f.md", "sub/.g.md", "Note.MD",
        "x.txt", "sub/.md", "folder.md/inside.md", "sub/.hidden/h.md", "sub/deeper/i.MD"}) {
    vault_.write(rel, "text");
  }
  // Links are passed over at the top and below it.
  fs::create_directory_symlink(vault_.path() / "sub", vault_.path() / "linked");
  fs::create_symlink(vault_.path() / "a.md", vault_.path() / "l.md");
  fs::create_directory_symlink(vault_.path() / "folder.md", vault_.path() / "sub" / "linked");
  fs::create_symlink(vault_.path() / "a.md", vault_.path() / "sub" / "deeper" / "l.md");

  EXPECT_THAT(list_note_paths(vault_.path()),
              UnorderedElementsAre("a.md", "sub/b.md", "sub/deeper/c.md", "sub/AGENTS.md",
                                   ".archive/d.md", "folder.md/inside.md"));
}

TEST_F(NoteFilesTest, WalksDepthFirst) {
  for (const char* rel : {"p/q/r/1.md", "p/q/2.md", "p/3.md", "s/4.md"}) vault_.write(rel, "");
  const auto notes = list_note_paths(vault_.path());
  ASSERT_EQ(notes.size(), 4u);
  // Whatever the listing order, everything below a folder comes in one run.
  const auto first_p = std::find_if(notes.begin(), notes.end(),
                                    [](const std::string& n) { return n.starts_with("p/"); });
  EXPECT_TRUE(
      std::all_of(first_p, first_p + 3, [](const std::string& n) { return n.starts_with("p/"); }));
}

TEST_F(NoteFilesTest, EmptyOrMissingRootGivesNothing) {
  EXPECT_THAT(list_note_paths(vault_.path()), IsEmpty());
  EXPECT_THAT(list_note_paths(vault_.path() / "missing"), IsEmpty());
}

// A name that is not UTF-8 has no vault path that leads back to it: the
// note, or the folder with everything in it, is left out and told apart,
// and a note whose name is the replacement text is still its own note.
TEST_F(NoteFilesTest, NamesThatAreNotUtf8AreLeftOut) {
  vault_.write("bad\xff.md", "");
  vault_.write("bad\uFFFD.md", "");
  vault_.write("in\xc3/n.md", "");
  vault_.write("ok/deep\xe2\x82/n.md", "");
  vault_.write("ok/n\xf0.md", "");
  vault_.write("ok/n\xf0.txt", "");
  vault_.write(".hidden/n\xf0.md", "");
  VaultWalk walk;
  ASSERT_TRUE(walk_dir(vault_.path(), walk).has_value());
  EXPECT_THAT(walk.notes, UnorderedElementsAre("bad\uFFFD.md"));
  EXPECT_THAT(walk.ill_named,
              UnorderedElementsAre("bad\uFFFD.md", "in\uFFFD", "ok/deep\uFFFD", "ok/n\uFFFD.md"));
  EXPECT_THAT(walk.unreadable_folders, IsEmpty());
}

// Folders nested past the longest path the system takes end the walk there,
// as unreadable ones: every note above them is listed.
TEST_F(NoteFilesTest, FoldersNestedPastTheLongestPathAreSkipped) {
  const std::string name(200, 'd');
  const size_t levels = PATH_MAX / (name.size() + 1) + 2;
  std::vector<int> folders{::open(vault_.path().c_str(), O_RDONLY | O_DIRECTORY)};
  ASSERT_GE(folders.back(), 0);
  for (size_t level = 0; level < levels; ++level) {
    ASSERT_EQ(::mkdirat(folders.back(), name.c_str(), 0755), 0);
    const int note = ::openat(folders.back(), "n.md", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(note, 0);
    ::close(note);
    folders.push_back(::openat(folders.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(folders.back(), 0);
  }

  VaultWalk walk;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(walk_dir(vault_.path(), walk).has_value());
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  const size_t listed = walk.notes.size();
  EXPECT_GT(listed, 10u);
  EXPECT_LT(listed, levels);
  EXPECT_EQ(walk.notes.back().size(), (listed - 1) * (name.size() + 1) + 4);
  ASSERT_EQ(walk.unreadable_folders.size(), 1u);
  EXPECT_EQ(walk.unreadable_folders[0].size(), listed * (name.size() + 1) - 1);
  EXPECT_THAT(diagnostics, HasSubstr("File name too long (os error 36)"));

  // The tree is removed from the middle, where its paths are short enough.
  ASSERT_EQ(::renameat(folders[levels / 2], name.c_str(), folders[0], "rest"), 0);
  for (const int fd : folders) ::close(fd);
}

TEST_F(UnprivilegedNoteFilesTest, ReportsAndSkipsAnUnreadableFolder) {
  vault_.write("open/m.md", "");
  vault_.write("open/shut/k.md", "");
  vault_.write("locked/n.md", "");
  vault_.write("z.md", "");
  ::chmod(vault_.path().c_str(), 0755);
  ::chmod((vault_.path() / "open").c_str(), 0755);
  ::chmod((vault_.path() / "locked").c_str(), 0);
  ::chmod((vault_.path() / "open" / "shut").c_str(), 0);

  VaultWalk walk;
  ::testing::internal::CaptureStderr();
  {
    velmo::testing::UnprivilegedFileAccess unprivileged;
    ASSERT_TRUE(walk_dir(vault_.path(), walk).has_value());
  }
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ::chmod((vault_.path() / "locked").c_str(), 0755);
  ::chmod((vault_.path() / "open" / "shut").c_str(), 0755);

  EXPECT_THAT(walk.notes, UnorderedElementsAre("open/m.md", "z.md"));
  EXPECT_THAT(walk.unreadable_folders, UnorderedElementsAre("locked", "open/shut"));
  for (const fs::path& folder : {vault_.path() / "locked", vault_.path() / "open" / "shut"}) {
    EXPECT_THAT(diagnostics, HasSubstr("[indexer] skipping " + folder.string() +
                                       ": Permission denied (os error 13)\n"));
  }
}

}  // namespace
}  // namespace velmo::vault
