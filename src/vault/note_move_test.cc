/*
 * Runs note renames and moves against real files in a scratch vault and checks both the returned
 * result and what is on disk afterwards. The tests write notes that link to each other, call the
 * rename or move, then read the notes back to see which links were rewritten. Small helpers
 * flatten results, change lists and the folder tree into values that compare in one step. Refusals
 * and moves that change nothing are checked by comparing the tree, or a file's inode, from before
 * and after the call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/scratch_folder.h"
#include "vault/note.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using ::velmo::testing::inode_of;

// Folders are listed with a trailing "/", so a folder created by a refused call shows up even when
// it is empty. Sorting is needed because the iterator's order is unspecified.
std::vector<std::string> files_in(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.push_back(e.path().lexically_relative(root).string() + (e.is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the order of the changes, so an ElementsAre on the result also pins the order in which the
// sweep reports them.
std::vector<std::string> paths_of(const std::vector<FileChange>& changes) {
  std::vector<std::string> out;
  for (const FileChange& c : changes) out.push_back(c.path);
  return out;
}

// Success and failure share one string form, so a call that wrongly succeeds shows its path in the
// failed comparison instead of reading an error that is not there.
std::string message_of(const Result<NoteRename>& r) {
  return r ? "ok: " + r->path : std::string(r.error().code()) + " " + r.error().message();
}

std::string message_of(const Result<NoteMove>& r) {
  return r ? "ok: " + r->relocated.path : std::string(r.error().code()) + " " + r.error().message();
}

// Answers nullopt, which leaves the sweep unrestricted. An empty set would mean something else:
// move_note_scoped adds the moved note to whatever set it gets, so that note alone would be
// examined.
const MoveScope kWholeVault = [](std::string_view, std::string_view) {
  return std::optional<std::set<std::string>>();
};

class NoteRenameTest : public ::testing::Test {
 protected:
  // top.md links to a.md once by bare name and once by path, so a single read shows whether both
  // kinds of link followed.
  void SetUp() override {
    vault_.write("Notes/a.md", "# A\n");
    vault_.write("Notes/c.md", "# C\n");
    vault_.write("top.md", "[[a]] [x](Notes/a.md)\n");
  }

  testing::ScratchFolder vault_;
};

TEST_F(NoteRenameTest, NameRulesRefuseWithTheirTextsAndChangeNothing) {
  struct Case {
    std::string_view name;
    std::string_view message;
  };
  const std::string_view kEmptyOrDot = "note names can't be empty or start with a dot";
  const std::string_view kComponent = "note name must be a single non-empty path component";
  const Case cases[] = {
      {"x/y", "note names cannot contain slashes: x/y"},
      {"x\\y", "note names cannot contain slashes: x\\y"},
      {"/", "note names cannot contain slashes: /"},
      {"", kComponent},
      {".", kComponent},
      {"..", kComponent},
      {"x|y", "note names can't contain \"|\" \u2014 links to the note would break"},
      {"[[x", "note names can't contain \"[[\" \u2014 links to the note would break"},
      {"x]]", "note names can't contain \"]]\" \u2014 links to the note would break"},
      {"x#1", "note names can't contain \"#\" \u2014 links to the note would break"},
      {"x^1", "note names can't contain \"^\" \u2014 links to the note would break"},
      {"^x|y]]", "note names can't contain \"]]\" \u2014 links to the note would break"},
      {"#x|y", "note names can't contain \"|\" \u2014 links to the note would break"},
      {".b", kEmptyOrDot},
      {".b.md", kEmptyOrDot},
      {".md", kEmptyOrDot},
      {"   ", kEmptyOrDot},
      {"\u3000.md", kEmptyOrDot},
  };
  const auto before = files_in(vault_.path());
  for (const Case& c : cases) {
    const auto r = Note::rename_file_with_changes(vault_.path(), "Notes/a.md", c.name);
    EXPECT_EQ(message_of(r), "INVALID_PATH Invalid path: " + std::string(c.message)) << c.name;
  }
  EXPECT_EQ(files_in(vault_.path()), before);
  EXPECT_EQ(vault_.read("top.md"), "[[a]] [x](Notes/a.md)\n");
}

// The ending is stripped before ".md" is added, so "b.MD" becomes the stem "b" and then "b.md",
// not "b.MD.md".
TEST_F(NoteRenameTest, AddsTheEndingOnceWhateverItsCase) {
  for (std::string_view name : {"b", "b.md", "b.MD"}) {
    const auto r = Note::rename_file_with_changes(vault_.path(), "Notes/a.md", name);
    ASSERT_TRUE(r.has_value()) << message_of(r);
    EXPECT_EQ(r->path, "Notes/b.md");
    EXPECT_EQ(vault_.read("Notes/b.md"), "# A\n");
    EXPECT_EQ(vault_.read("top.md"), "[[b]] [x](Notes/b.md)\n");
    // Puts the name and the links back, so each spelling starts from the same vault.
    fs::rename(vault_.path() / "Notes/b.md", vault_.path() / "Notes/a.md");
    vault_.write("top.md", "[[a]] [x](Notes/a.md)\n");
  }
}

TEST_F(NoteRenameTest, RenamingToItsOwnNameDoesNothing) {
  // An unchanged inode shows that the note was not replaced by a newly written file.
  const uint64_t inode = inode_of(vault_.path() / "Notes/a.md");
  for (std::string_view path : {"Notes/a.md", "Notes//./a.md"}) {
    for (std::string_view name : {"a", "a.md"}) {
      const auto r = Note::rename_file_with_changes(vault_.path(), path, name);
      ASSERT_TRUE(r.has_value()) << message_of(r);
      EXPECT_EQ(r->path, "Notes/a.md");
      EXPECT_THAT(r->sweep.failures, IsEmpty());
      EXPECT_THAT(r->sweep.changes, IsEmpty());
    }
  }
  EXPECT_EQ(inode_of(vault_.path() / "Notes/a.md"), inode);
}

TEST_F(NoteRenameTest, ATakenNameIsACollisionAndBothFilesStay) {
  vault_.write("root.md", "root");
  vault_.write("other.md", "other");
  const auto before = files_in(vault_.path());

  auto r = Note::rename_file_with_changes(vault_.path(), "Notes/a.md", "c");
  EXPECT_EQ(message_of(r), "NAME_COLLISION A file named 'c.md' already exists in 'Notes'");
  // A note at the top has an empty parent folder, which the message spells as "vault root".
  r = Note::rename_file_with_changes(vault_.path(), "root.md", "other.md");
  EXPECT_EQ(message_of(r), "NAME_COLLISION A file named 'other.md' already exists in 'vault root'");
  // A folder of that name is as much in the way as a file.
  fs::create_directory(vault_.path() / "Notes/d.md");
  r = Note::rename_file_with_changes(vault_.path(), "Notes/a.md", "d");
  EXPECT_EQ(message_of(r), "NAME_COLLISION A file named 'd.md' already exists in 'Notes'");
  fs::remove(vault_.path() / "Notes/d.md");

  EXPECT_EQ(files_in(vault_.path()), before);
  EXPECT_EQ(vault_.read("Notes/a.md"), "# A\n");
  EXPECT_EQ(vault_.read("Notes/c.md"), "# C\n");
  EXPECT_EQ(vault_.read("other.md"), "other");
  EXPECT_EQ(vault_.read("top.md"), "[[a]] [x](Notes/a.md)\n");
}

// The three refusals come from different steps: nothing is there, what is there is not a regular
// file, and a path that leaves the vault fails before the disk is looked at.
TEST_F(NoteRenameTest, OnlyANoteFileCanBeRenamed) {
  EXPECT_EQ(message_of(Note::rename_file_with_changes(vault_.path(), "Notes/zz.md", "b")),
            "NOTE_NOT_FOUND Note not found: Notes/zz.md");
  EXPECT_EQ(message_of(Note::rename_file_with_changes(vault_.path(), "Notes", "b")),
            "NOTE_NOT_FOUND Note not found: Notes");
  EXPECT_EQ(message_of(Note::rename_file_with_changes(vault_.path(), "../x.md", "b")),
            "INVALID_PATH Invalid path: path must be relative to the vault: ../x.md");
}

// A Markdown target gets its space as %20 while a wiki link keeps it plain, and the alias and the
// heading survive. The note in .hidden keeps its old link because the list of notes never enters
// that folder.
TEST_F(NoteRenameTest, RenameRewritesTheWholeVaultAndAnswersRelocated) {
  vault_.write(".hidden/h.md", "[[a]]\n");
  vault_.write("deep/er/n.md", "[[Notes/a|A]] [y](../../Notes/a.md#top)\n");
  const auto r = Note::rename_file(vault_.path(), "Notes/a.md", "Renamed note");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->to_json().dump(), R"({"path":"Notes/Renamed note.md","linkFailures":[]})");
  EXPECT_EQ(vault_.read("top.md"), "[[Renamed note]] [x](Notes/Renamed%20note.md)\n");
  EXPECT_EQ(vault_.read("deep/er/n.md"),
            "[[Notes/Renamed note|A]] [y](../../Notes/Renamed%20note.md#top)\n");
  EXPECT_EQ(vault_.read(".hidden/h.md"), "[[a]]\n");
}

TEST_F(NoteRenameTest, RenameReportsNotesWhoseLinksCouldNotFollow) {
  // From the root, the bare name "b" leads to the root's own b.md, and the
  // note's path holds a "#", which a wiki link cannot spell.
  vault_.write("x#y/a.md", "");
  vault_.write("b.md", "");
  vault_.write("z.md", "[[a]]\n");
  vault_.write("m.md", "[[a]] [t](x%23y/a.md)\n");
  // With this note gone, x#y/a.md is the only one left that "a" can lead to, so the bare links in
  // z.md and m.md point at the note being renamed.
  fs::remove(vault_.path() / "Notes/a.md");
  vault_.write("top.md", "");
  const auto r = Note::rename_file_with_changes(vault_.path(), "x#y/a.md", "b");
  ASSERT_TRUE(r.has_value()) << message_of(r);
  EXPECT_EQ(r->path, "x#y/b.md");
  // m.md is both a failure and a change: its Markdown link can spell the "#" as %23 and follows,
  // while its wiki link stays behind.
  EXPECT_THAT(r->sweep.failures, ElementsAre("m.md", "z.md"));
  EXPECT_THAT(paths_of(r->sweep.changes), ElementsAre("m.md"));
  EXPECT_EQ(vault_.read("m.md"), "[[a]] [t](x%23y/b.md)\n");
}

class NoteMoveTest : public ::testing::Test {
 protected:
  testing::ScratchFolder vault_;
};

// The move returns as soon as the note's parent equals the destination, before any folder is made,
// any name is chosen or the scope is asked.
TEST_F(NoteMoveTest, MovingIntoItsOwnFolderDoesNothing) {
  vault_.write("Notes/a.md", "[[b]]\n");
  vault_.write("b.md", "[[a]]\n");
  const auto before = files_in(vault_.path());
  const uint64_t inode = inode_of(vault_.path() / "Notes/a.md");
  bool asked = false;
  const MoveScope scope = [&](std::string_view, std::string_view) {
    asked = true;
    return std::optional<std::set<std::string>>();
  };
  for (auto [path, folder] : {std::pair{"Notes/a.md", "Notes"}, std::pair{"Notes/a.md", "Notes/"},
                              std::pair{"Notes//a.md", "Notes//"}, std::pair{"b.md", ""}}) {
    const auto r = Note::move_note_scoped(vault_.path(), path, folder, scope);
    ASSERT_TRUE(r.has_value()) << message_of(r);
    // The path comes back as the caller spelled it, so "Notes//a.md" keeps its doubled slash.
    EXPECT_EQ(r->relocated, Relocated::new_at(path));
    EXPECT_THAT(r->changes, IsEmpty());
  }
  EXPECT_FALSE(asked);
  EXPECT_EQ(files_in(vault_.path()), before);
  EXPECT_EQ(inode_of(vault_.path() / "Notes/a.md"), inode);
}

TEST_F(NoteMoveTest, TakesAFreeNameAndRewritesLinksToIt) {
  vault_.write("a.md", "![pic](img.png) [[b]]\n");
  vault_.write("img.png", "png");
  vault_.write("b.md", "[[a]] [t](a.md)\n");
  vault_.write("Projects/a.md", "other a\n");
  const auto r = Note::move_note_scoped(vault_.path(), "a.md", "projects/../Projects", kWholeVault);
  EXPECT_EQ(message_of(r),
            "INVALID_PATH Invalid path: path must be relative to the vault: "
            "projects/../Projects");

  const auto moved = Note::move_note_scoped(vault_.path(), "a.md", "Projects", kWholeVault);
  ASSERT_TRUE(moved.has_value()) << message_of(moved);
  EXPECT_EQ(moved->relocated.to_json().dump(), R"({"path":"Projects/a (1).md","linkFailures":[]})");
  // The moved note is listed under its new path, because its own image link had to gain "../".
  EXPECT_THAT(paths_of(moved->changes), ElementsAre("Projects/a (1).md", "b.md"));
  // The brackets of "(1)" are percent-encoded, since a bare ")" could end the link target early.
  EXPECT_EQ(vault_.read("b.md"), "[[a (1)]] [t](a%20%281%29.md)\n");
  EXPECT_EQ(vault_.read("Projects/a (1).md"), "![pic](../img.png) [[b]]\n");
  EXPECT_EQ(vault_.read("Projects/a.md"), "other a\n");
  EXPECT_FALSE(fs::exists(vault_.path() / "a.md"));
}

TEST_F(NoteMoveTest, CreatesMissingFoldersAndRefusesHiddenOnes) {
  vault_.write("a.md", "x\n");
  auto r = Note::move_note_scoped(vault_.path(), "a.md", "Projects/.secret/in", kWholeVault);
  EXPECT_EQ(message_of(r),
            "INVALID_PATH Invalid path: notes can't be moved into hidden folders: "
            "Projects/.secret/in");
  r = Note::move_note_scoped(vault_.path(), "missing.md", "Projects", kWholeVault);
  EXPECT_EQ(message_of(r), "NOTE_NOT_FOUND Note not found: missing.md");
  // Both refusals come before create_directories, so not even an empty Projects folder is left
  // behind.
  EXPECT_EQ(files_in(vault_.path()), std::vector<std::string>{"a.md"});

  r = Note::move_note_scoped(vault_.path(), "a.md", "Projects/New", kWholeVault);
  EXPECT_EQ(message_of(r), "ok: Projects/New/a.md");
  // The destination is put into its canonical spelling first: "inbox" becomes "Inbox" although
  // this test has made no such folder.
  r = Note::move_note_scoped(vault_.path(), "Projects/New/a.md", "inbox", kWholeVault);
  EXPECT_EQ(message_of(r), "ok: Inbox/a.md");
  r = Note::move_note_scoped(vault_.path(), "Inbox/a.md", "", kWholeVault);
  EXPECT_EQ(message_of(r), "ok: a.md");
  EXPECT_EQ(vault_.read("a.md"), "x\n");
}

TEST_F(NoteMoveTest, ScopeLimitsTheNotesExamined) {
  vault_.write("n.md", "[here](./t.md)\n");
  vault_.write("t.md", "");
  vault_.write("x.md", "[[n]] [t](./n.md)\n");
  vault_.write("y.md", "[t](./n.md)\n");
  std::string asked;
  const MoveScope scope = [&](std::string_view old_path, std::string_view new_path) {
    asked = std::string(old_path) + " -> " + std::string(new_path);
    // The scope answers with paths from before the move. n.md is therefore examined as sub/n.md,
    // where it lies once the sweep runs, and gone.md, which names no file, adds no change.
    return std::optional<std::set<std::string>>({"x.md", "n.md", "gone.md"});
  };
  const auto r = Note::move_note_scoped(vault_.path(), "n.md", "sub", scope);
  ASSERT_TRUE(r.has_value()) << message_of(r);
  EXPECT_EQ(asked, "n.md -> sub/n.md");
  EXPECT_THAT(paths_of(r->changes), ElementsAre("sub/n.md", "x.md"));
  EXPECT_EQ(vault_.read("sub/n.md"), "[here](../t.md)\n");
  EXPECT_EQ(vault_.read("x.md"), "[[n]] [t](./sub/n.md)\n");
  // y.md was not named by the scope, so its link is left pointing at the old place.
  EXPECT_EQ(vault_.read("y.md"), "[t](./n.md)\n");

  // Without a scope every note is examined; y.md's link works again as it is.
  const auto back = Note::move_note_scoped(vault_.path(), "sub/n.md", "", kWholeVault);
  ASSERT_TRUE(back.has_value()) << message_of(back);
  EXPECT_THAT(paths_of(back->changes), ElementsAre("n.md", "x.md"));
  // A rewritten link is spelled afresh from the note's new folder, so the "./" it had at the start
  // does not come back.
  EXPECT_EQ(vault_.read("n.md"), "[here](t.md)\n");
  EXPECT_EQ(vault_.read("x.md"), "[[n]] [t](./n.md)\n");
  EXPECT_EQ(vault_.read("y.md"), "[t](./n.md)\n");
}

}  // namespace
}  // namespace velmo::vault
