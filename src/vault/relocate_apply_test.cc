/*
 * Checks how relocate_links_in rewrites links on disk after a note has moved, using real files in
 * a scratch vault. Each test writes notes, makes a Relocation from the note list taken before the
 * move, runs the sweep, then compares its changes and failures with the files themselves and, in
 * places, with the text on stderr. The cases cover a save that races the sweep, the files a full
 * walk or a given scope takes in, a link that stays behind, and permissions that stop a read, a
 * listing or a write.
 */
#include "vault/relocate_apply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/scratch_folder.h"
#include "testing/unprivileged.h"
#include "vault/atomic_write.h"
#include "vault/note_files.h"
#include "vault/precondition.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using ::velmo::testing::inode_of;

// Keeps the order of the changes, so an ElementsAre on the result checks the sorting as well as
// the names.
std::vector<std::string> paths_of(const std::vector<FileChange>& changes) {
  std::vector<std::string> out;
  for (const FileChange& c : changes) out.push_back(c.path);
  return out;
}

class RelocateApplyTest : public ::testing::Test {
 protected:
  explicit RelocateApplyTest(testing::ScratchPlace place = testing::ScratchPlace::kBuildTree)
      : vault_(place) {}

  // The note a.md already moved to b.md on disk; the plan is made from the
  // list before the move, as the callers do.
  Relocation rename_a_to_b() {
    std::vector<std::string> notes = list_note_paths(vault_.path());
    fs::rename(vault_.path() / "a.md", vault_.path() / "b.md");
    return Relocation::of_note(notes, "a.md", "b.md");
  }

  testing::ScratchFolder vault_;
};

// The fixture in a folder that a test dropping its privileges can reach.
class UnprivilegedRelocateApplyTest : public RelocateApplyTest {
 protected:
  UnprivilegedRelocateApplyTest() : RelocateApplyTest(testing::ScratchPlace::kOpenToOthers) {}
};

TEST_F(RelocateApplyTest, ANoteSavedWhileItsLinksAreRewrittenKeepsTheSave) {
  vault_.write("a.md", "# A\n");
  vault_.write("n.md", "[[a]]\n");
  const Relocation plan = rename_a_to_b();
  const fs::path note = vault_.path() / "n.md";

  // The editor's save holds the note-write lock; the sweep reads the note
  // before it, and must find the save when it comes to write.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // IN_CLOSE_NOWRITE is raised when a file opened only for reading is closed, so the event marks
  // the moment the sweep has finished its read of n.md.
  ASSERT_GE(::inotify_add_watch(watch, note.c_str(), IN_CLOSE_NOWRITE), 0);
  // Declared in this order so that a failed assertion releases the lock
  // before it waits for the sweep.
  Sweep sweep;
  std::jthread sweeper;
  // Taken before the thread starts; otherwise the sweep could read and write n.md before the save,
  // and there would be no conflict to find.
  std::unique_lock save(precondition::WRITE_LOCK);
  sweeper = std::jthread([&] { sweep = relocate_links_in(vault_.path(), plan); });
  struct pollfd read_done {
    watch, POLLIN, 0
  };
  // poll answers 1 for the one ready descriptor and 0 after 60 seconds, so a sweep that never
  // reads the note fails the test instead of hanging it.
  ASSERT_EQ(::poll(&read_done, 1, 60'000), 1) << "the sweep never read the note";
  ::close(watch);
  ASSERT_TRUE(write_atomic(note, "[[a]] and the editor's words\n"));
  // Captured before the sweep may go on, so its report is never missed.
  ::testing::internal::CaptureStderr();
  save.unlock();
  // The join must come before sweep is read: the thread assigns it, and its message on stderr is
  // complete only once it has ended.
  sweeper.join();
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "[rewrite] " + note.string() + " changed while its links were rewritten; left as it is\n");

  EXPECT_EQ(vault_.read("n.md"), "[[a]] and the editor's words\n");
  // The note still links to a, so it counts as a failure, and as nothing was written it is not a
  // change.
  EXPECT_THAT(sweep.failures, ElementsAre("n.md"));
  EXPECT_THAT(sweep.changes, IsEmpty());
}

TEST_F(RelocateApplyTest, WalkRewritesWritesAndReportsSortedByPath) {
  vault_.write("a.md", "# A\n");
  // Mixes a wiki link, a CRLF line end, a Markdown link with a title and a missing final newline;
  // only the two targets may differ afterwards.
  vault_.write("z.md", "see [[a]]\r\nand [x](a.md \"T\")");
  vault_.write("m/n.md", "[up](../a.md)\n");
  // A hidden file in a plain folder is walked, unlike a note inside a hidden folder such as .velmo
  // below.
  vault_.write("m/.hidden-note.md", "[[a]]\n");
  vault_.write("AGENTS.md", "[[a]]\n");
  vault_.write(".velmo/inside.md", "[[a]]\n");
  vault_.write("Loud.MD", "[[a]]\n");
  vault_.write("untouched.md", "[[elsewhere]]\n");
  vault_.write("bad.md", "[[a]] \xff\xfe\n");
  vault_.write("name\xff.md", "[[a]]\n");  // no vault path names it
  vault_.write("dir\xff/in.md", "[[a]]\n");
  // A file replaced by renaming another over it gets a new inode, so an equal number afterwards
  // shows that the note was not replaced, which equal text alone could not.
  const uint64_t untouched = inode_of(vault_.path() / "untouched.md");
  const Relocation plan = rename_a_to_b();

  ::testing::internal::CaptureStderr();
  const Sweep sweep = relocate_links_in(vault_.path(), plan);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  EXPECT_THAT(sweep.failures, IsEmpty());
  // The order is by bytes: the capital A comes before m, and in folder m the dot (0x2E) comes
  // before n (0x6E).
  EXPECT_THAT(paths_of(sweep.changes),
              ElementsAre("AGENTS.md", "m/.hidden-note.md", "m/n.md", "z.md"));
  // Index 3 is z.md in the order checked above.
  EXPECT_EQ(sweep.changes[3].before, "see [[a]]\r\nand [x](a.md \"T\")");
  EXPECT_EQ(sweep.changes[3].after, "see [[b]]\r\nand [x](b.md \"T\")");
  EXPECT_EQ(vault_.read("z.md"), sweep.changes[3].after);
  EXPECT_EQ(vault_.read("m/n.md"), "[up](../b.md)\n");
  // Hidden folders, upper-case endings, non-UTF-8 files and names are left
  // alone; an unchanged note is never rewritten.
  EXPECT_EQ(vault_.read(".velmo/inside.md"), "[[a]]\n");
  EXPECT_EQ(vault_.read("Loud.MD"), "[[a]]\n");
  EXPECT_EQ(vault_.read("bad.md"), "[[a]] \xff\xfe\n");
  EXPECT_EQ(vault_.read("name\xff.md"), "[[a]]\n");
  EXPECT_EQ(vault_.read("dir\xff/in.md"), "[[a]]\n");
  EXPECT_EQ(inode_of(vault_.path() / "untouched.md"), untouched);
}

TEST_F(RelocateApplyTest, ScopeExaminesOnlyItsNotesWhereverTheyLie) {
  vault_.write("a.md", "");
  vault_.write("x.md", "[[a]]\n");
  vault_.write("y.md", "[[a]]\n");
  vault_.write(".velmo/inside.md", "[[a]]\n");
  vault_.write("Loud.MD", "[[a]]\n");
  vault_.write("bad.md", "[[a]] \xff\n");
  const Relocation plan = rename_a_to_b();

  ::testing::internal::CaptureStderr();
  // Naming a note in the scope takes in Loud.MD and .velmo/inside.md, which a full walk passes
  // over. The names that lead to no usable note (missing.md, ../x.md, the empty name, m, which is
  // not created here, and the non-UTF-8 bad.md) are dropped without a failure or a message.
  const Sweep sweep = relocate_links_in(
      vault_.path(), plan,
      {"y.md", "Loud.MD", ".velmo/inside.md", "missing.md", "../x.md", "", "m", "bad.md"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  EXPECT_THAT(sweep.failures, IsEmpty());
  // Sorted by bytes, not in scope order: the dot (0x2E), then L (0x4C), then y (0x79), although
  // y.md was named first.
  EXPECT_THAT(paths_of(sweep.changes), ElementsAre(".velmo/inside.md", "Loud.MD", "y.md"));
  // x.md holds the same link but is outside the scope, and ../x.md must not be taken for it.
  EXPECT_EQ(vault_.read("x.md"), "[[a]]\n");
  EXPECT_EQ(vault_.read("y.md"), "[[b]]\n");
}

TEST_F(RelocateApplyTest, ANoteWithOneLinkLeftBehindIsBothChangedAndFailed) {
  vault_.write("a.md", "");
  vault_.write("b/a.md", "");
  // One note with both link forms: the # of the new folder can be written as %23 in the Markdown
  // target, while [[a]] is expected to stay as it is. b/a.md gives the vault a second note of the
  // same name.
  vault_.write("c.md", "[[a]] and [x](a.md)\n");
  vault_.write("d.md", "[[a]]\n");
  std::vector<std::string> notes = list_note_paths(vault_.path());
  fs::create_directory(vault_.path() / "h#");
  fs::rename(vault_.path() / "a.md", vault_.path() / "h#/a.md");
  const Relocation plan = Relocation::of_note(notes, "a.md", "h#/a.md");

  const Sweep sweep = relocate_links_in(vault_.path(), plan);
  // c.md appears in both lists because one of its two links was rewritten; d.md has only the link
  // that stays, so it fails without a change.
  EXPECT_THAT(sweep.failures, ElementsAre("c.md", "d.md"));
  EXPECT_THAT(paths_of(sweep.changes), ElementsAre("c.md"));
  EXPECT_EQ(vault_.read("c.md"), "[[a]] and [x](h%23/a.md)\n");
  EXPECT_EQ(vault_.read("d.md"), "[[a]]\n");
  // A second run changes nothing more and still reports both.
  EXPECT_THAT(relocate_links(vault_.path(), plan), ElementsAre("c.md", "d.md"));
}

TEST_F(UnprivilegedRelocateApplyTest, UnreadableNotesAndFoldersAreReportedOnce) {
  vault_.write("a.md", "");
  vault_.write("locked.md", "[[a]]\n");
  vault_.write("shut/n.md", "[[a]]\n");
  vault_.write("open.md", "no links\n");
  vault_.write("ro/w.md", "[[a]]\n");
  // The rename needs a writable vault, so it comes before the modes are set. Afterwards locked.md
  // cannot be read, shut cannot be listed, and ro can be read but takes no new or renamed entries,
  // which stops the replacement of w.md.
  const Relocation plan = rename_a_to_b();
  ::chmod(vault_.path().c_str(), 0755);
  ::chmod((vault_.path() / "ro").c_str(), 0555);
  ::chmod((vault_.path() / "locked.md").c_str(), 0);
  ::chmod((vault_.path() / "shut").c_str(), 0);

  Sweep sweep;
  ::testing::internal::CaptureStderr();
  {
    // The superuser is not bound by permission bits, so the sweep runs without privileges; the
    // inner block limits this to the sweep alone.
    testing::UnprivilegedFileAccess unprivileged;
    sweep = relocate_links_in(vault_.path(), plan);
  }
  std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ::chmod((vault_.path() / "shut").c_str(), 0755);

  // The closed folder is reported under its own name, as the notes in it cannot be listed; open.md
  // is readable and has no links, so it is absent.
  EXPECT_THAT(sweep.failures, ElementsAre("locked.md", "ro/w.md", "shut"));
  EXPECT_THAT(sweep.changes, IsEmpty());
  const std::string denied = ": Permission denied (os error 13)\n";
  const std::string read_line =
      "[rewrite] read " + (vault_.path() / "locked.md").string() + " failed" + denied;
  const std::string list_line =
      "[rewrite] read_dir " + (vault_.path() / "shut").string() + " failed" + denied;
  const std::string write_line =
      "[rewrite] write " + (vault_.path() / "ro/w.md").string() + " failed" + denied;
  // Searching for each line separately leaves the order of the messages open.
  for (const std::string& line : {read_line, list_line, write_line}) {
    EXPECT_NE(diagnostics.find(line), std::string::npos) << diagnostics;
  }
  // All three lines were looked for above, so an equal total length leaves no room for a repeated
  // report or any other text.
  EXPECT_EQ(diagnostics.size(), read_line.size() + list_line.size() + write_line.size())
      << diagnostics;
  EXPECT_EQ(vault_.read("ro/w.md"), "[[a]]\n");
}

}  // namespace
}  // namespace velmo::vault
