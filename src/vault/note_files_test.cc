#include "vault/note_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "testing/scratch_folder.h"
#include "testing/unprivileged.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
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
        "x.txt", "sub/.md", "folder.md/inside.md"}) {
    vault_.write(rel, "text");
  }
  fs::create_directory_symlink(vault_.path() / "sub", vault_.path() / "linked");
  fs::create_symlink(vault_.path() / "a.md", vault_.path() / "l.md");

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

TEST_F(NoteFilesTest, InvalidUtf8NamesAreMadeLossy) {
  vault_.write("bad\xff.md", "");
  EXPECT_THAT(list_note_paths(vault_.path()), ElementsAre("bad\uFFFD.md"));
}

TEST_F(UnprivilegedNoteFilesTest, ReportsAndSkipsAnUnreadableFolder) {
  vault_.write("open/m.md", "");
  vault_.write("locked/n.md", "");
  vault_.write("z.md", "");
  ::chmod(vault_.path().c_str(), 0755);
  ::chmod((vault_.path() / "locked").c_str(), 0);

  VaultWalk walk;
  ::testing::internal::CaptureStderr();
  {
    velmo::testing::UnprivilegedFileAccess unprivileged;
    std::error_code ec;
    fs::directory_iterator listing(vault_.path(), ec);
    ASSERT_FALSE(ec) << ec.message();
    walk_dir(vault_.path(), std::move(listing), walk);
  }
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ::chmod((vault_.path() / "locked").c_str(), 0755);

  EXPECT_THAT(walk.notes, UnorderedElementsAre("open/m.md", "z.md"));
  EXPECT_THAT(walk.unreadable_folders, ElementsAre("locked"));
  EXPECT_EQ(diagnostics, "[indexer] skipping " + (vault_.path() / "locked").string() +
                             ": Permission denied (os error 13)\n");
}

}  // namespace
}  // namespace velmo::vault
