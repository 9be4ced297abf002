/*
 * Exercises the folder operations end to end on a real scratch vault: a test lays out folders,
 * notes and side files, calls one operation, then compares the returned text, the tree on disk,
 * the note contents and the side files with what is expected. The fixtures build on each other:
 * the base one makes the system folders, the next adds linked notes and side-file entries, and a
 * separate one sets up folders that differ in letter case alone. Results pass through one helper
 * that turns success or failure into a string, so code and message are checked together. Refusals
 * are usually followed by a look at the disk to show that nothing moved.
 */
#include "vault/folder_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fake/fake_trash.h"
#include "testing/scratch_folder.h"
#include "testing/unprivileged.h"
#include "vault/folder_side_files.h"
#include "vault/paths.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Both views cover string literals, so data() is null-terminated and can be handed on as a C
// string, as the tests do when writing these files. The paths are relative to the vault root.
constexpr std::string_view kOrder = ".velmo/folder_order.json";
constexpr std::string_view kColors = ".velmo/folder_colors.json";

// "ok" or "ok: <path>" on success, else "<CODE> <message>".
template <class T>
std::string outcome(const Result<T>& r) {
  // Code and message are joined so that one comparison pins both; a right refusal with the wrong
  // wording still fails.
  if (!r) return std::string(r.error().code()) + " " + r.error().message();
  // Only the path of a Relocated goes into the text. Its link_failures are left out, so a test
  // that cares about them has to check them separately.
  if constexpr (std::is_same_v<T, Relocated>) return "ok: " + r->path;
  if constexpr (std::is_same_v<T, std::string>) return "ok: " + *r;
  return "ok";
}

// Every entry below `root` but the side folder, folders with a trailing "/".
std::vector<std::string> tree_of(const fs::path& root) {
  // Folders come back as "P/" and files as "Notes", so a comparison also tells whether an entry
  // has the right kind.
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (rel == ".velmo") {
      // Skipping the entry alone would not be enough: the test above matches ".velmo" exactly, so
      // without this call the iterator would descend and list the side files as ".velmo/...".
      it.disable_recursion_pending();
      continue;
    }
    out.push_back(rel + (it->is_directory() ? "/" : ""));
  }
  // Directory iteration has no specified order. Sorting makes the list comparable with
  // ElementsAre, and a folder such as "P/" lands before its own content "P/Q/".
  std::sort(out.begin(), out.end());
  return out;
}

// The base fixture. Googletest builds a new object for each test, so each one starts with its own
// scratch vault. The place is a constructor argument with a default, which lets a derived fixture
// choose another location while plain tests still construct without arguments.
class FolderOpsTest : public ::testing::Test {
 protected:
  explicit FolderOpsTest(testing::ScratchPlace place = testing::ScratchPlace::kBuildTree)
      : vault_(place) {}

  void SetUp() override {
    // The system folders exist before each test, so refusals about them are met with real folders
    // on disk and not with missing ones. The side folder is there too, ready for tests that write
    // or lock it.
    for (const char* rel : {"Inbox", "Archive", ".velmo"}) mkdir(rel);
  }

  void mkdir(std::string_view rel) const {
    fs::create_directories(vault_.path() / std::string(rel));
  }
  bool exists(std::string_view rel) const { return fs::exists(vault_.path() / std::string(rel)); }
  const fs::path& root() const { return vault_.path(); }

  testing::ScratchFolder vault_;
};

// ---- names and creation ----

TEST_F(FolderOpsTest, NameRuleRefusals) {
  const std::string component =
      "INVALID_PATH Invalid path: folder name must be a single non-empty "
      "path component";
  // No folder "Work" exists here, yet renaming it answers with the name error and not with "Not
  // found". That fixes the order: the new name is checked before the source is looked up.
  for (const std::string name : {"", ".", "..", "a/b", "a\\b"}) {
    EXPECT_EQ(outcome(create_folder(root(), "", name)), component) << name;
    EXPECT_EQ(outcome(rename_folder(root(), "Work", name)), component) << name;
  }
  EXPECT_EQ(outcome(create_folder(root(), "", ".secret")),
            "INVALID_PATH Invalid path: folder names can't start with a dot: .secret");
  EXPECT_EQ(outcome(rename_folder(root(), "Work", ".secret")),
            "INVALID_PATH Invalid path: folder names can't start with a dot: .secret");
  // White space in a name is kept exactly as passed, at both ends and inside. This differs from
  // create_folder_path, which trims each piece.
  EXPECT_EQ(outcome(create_folder(root(), "", " spaced  Name ")), "ok");
  EXPECT_TRUE(exists(" spaced  Name "));
}

TEST_F(FolderOpsTest, CreateRefusals) {
  // The message repeats the name in the caller's spelling, so "INBOX" is reported as "INBOX" and
  // not as the folder's spelling on disk.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"inbox", "SYSTEM_FOLDER_PROTECTED System folder cannot be modified: inbox"},
      {"INBOX", "SYSTEM_FOLDER_PROTECTED System folder cannot be modified: INBOX"},
      {"Archive", "SYSTEM_FOLDER_PROTECTED System folder cannot be modified: Archive"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(outcome(create_folder(root(), "", name)), expected);
  }
  // The parent need not exist to be refused: "archive/2024" is recognised as lying in the Archive
  // by its path, in any letter case.
  EXPECT_EQ(outcome(create_folder(root(), "archive/2024", "x")),
            "INVALID_PATH Invalid path: folders can't be created inside the Archive");
  EXPECT_EQ(outcome(create_folder(root(), "Archive", "x")),
            "INVALID_PATH Invalid path: folders can't be created inside the Archive");
  EXPECT_EQ(outcome(create_folder(root(), ".velmo", "x")),
            "INVALID_PATH Invalid path: folders can't be created inside hidden folders");
  // This parent breaks two rules at once, being hidden and inside the Archive. The hidden-folder
  // message wins, so that rule has to be tested first.
  EXPECT_EQ(outcome(create_folder(root(), "Archive/.hidden", "x")),
            "INVALID_PATH Invalid path: folders can't be created inside hidden folders");
  // A plain file takes the name just as a folder would.
  vault_.write("Notes", "a file");
  EXPECT_EQ(outcome(create_folder(root(), "", "Notes")),
            "NAME_COLLISION A file named 'Notes' already exists in 'vault root'");
  mkdir("P/Q");
  EXPECT_EQ(outcome(create_folder(root(), "P", "Q")),
            "NAME_COLLISION A file named 'Q' already exists in 'P'");
  EXPECT_EQ(outcome(create_folder(root(), "../up", "x")),
            "INVALID_PATH Invalid path: path must be relative to the vault: ../up");
  // "Notes", "P/" and "P/Q/" were laid down by the test itself. Anything more in the list would be
  // a leftover of a refused call, such as a parent made before the refusal.
  EXPECT_THAT(tree_of(root()), ElementsAre("Archive/", "Inbox/", "Notes", "P/", "P/Q/"));
}

TEST_F(FolderOpsTest, CreateMakesMissingParentsAndAllowsSystemNamesBelowTheRoot) {
  // The reserved names are guarded at the root alone, so an "Inbox" two levels down is an ordinary
  // folder.
  EXPECT_EQ(outcome(create_folder(root(), "Projects/2025", "Inbox")), "ok");
  // The lower-case parent resolves to the existing Inbox, which, unlike the Archive, accepts new
  // subfolders.
  EXPECT_EQ(outcome(create_folder(root(), "inbox", "ideas")), "ok");
  EXPECT_THAT(tree_of(root()), ElementsAre("Archive/", "Inbox/", "Inbox/ideas/", "Projects/",
                                           "Projects/2025/", "Projects/2025/Inbox/"));
}

TEST_F(FolderOpsTest, CreateFolderPath) {
  mkdir("Projects");
  EXPECT_EQ(outcome(create_folder_path(root(), " Work / 2025 ")), "ok: Work/2025");
  // The second call finds both folders made by the first. The tree below lists one "Work/", so no
  // "work/" was added beside it on a file system that would allow both.
  EXPECT_EQ(outcome(create_folder_path(root(), "work/2025")), "ok: Work/2025");
  EXPECT_EQ(outcome(create_folder_path(root(), "projects/2025")), "ok: Projects/2025");
  EXPECT_EQ(outcome(create_folder_path(root(), "inbox/ideas")), "ok: Inbox/ideas");
  EXPECT_THAT(tree_of(root()), ElementsAre("Archive/", "Inbox/", "Inbox/ideas/", "Projects/",
                                           "Projects/2025/", "Work/", "Work/2025/"));

  // Checked whole before the disk is touched.
  EXPECT_EQ(outcome(create_folder_path(root(), "New//x")),
            "INVALID_PATH Invalid path: folder name must be a single non-empty path component");
  // "New" is a valid piece and comes first, but the bad second piece is found before anything is
  // made, which is why "New" must not exist afterwards.
  EXPECT_EQ(outcome(create_folder_path(root(), "New/.x")),
            "INVALID_PATH Invalid path: folder names can't start with a dot: .x");
  EXPECT_FALSE(exists("New"));
  EXPECT_EQ(outcome(create_folder_path(root(), "archive/x")),
            "INVALID_PATH Invalid path: folders can't be created inside the Archive");
  // Not atomic: what was made before the failing piece stays.
  vault_.write("Made/file", "");
  // "file" is on disk but is no folder, so it does not count as an existing step of the path.
  // Creating it is attempted and collides, and the piece "x" is never reached.
  EXPECT_EQ(outcome(create_folder_path(root(), "Made/file/x")),
            "NAME_COLLISION A file named 'file' already exists in 'Made'");
  // Below the root, "inbox" is neither reserved nor changed to "Inbox"; it keeps the spelling
  // passed. In the next line "Two/Archive" is likewise an ordinary folder that may hold others.
  EXPECT_EQ(outcome(create_folder_path(root(), "One/inbox")), "ok: One/inbox");
  EXPECT_EQ(outcome(create_folder_path(root(), "Two/Archive/x")), "ok: Two/Archive/x");
}

// ---- rename ----

class FolderMoveTest : public FolderOpsTest {
 protected:
  using FolderOpsTest::FolderOpsTest;

  void SetUp() override {
    FolderOpsTest::SetUp();
    vault_.write("Projects/plan.md", "# Plan\nsee [[Projects/2024/q1]]\n");
    vault_.write("Projects/2024/q1.md", "# Q1\n");
    // "Projects-old" begins with the same characters as "Projects" but lies outside it. It is in
    // the notes, the links and both side files, so code that compares prefixes without the
    // following "/" changes it and fails.
    vault_.write("Projects-old/keep.md", "# Keep\n");
    vault_.write("Home/index.md",
                 "[[Projects/plan]] and [q](Projects/2024/q1.md) and [[Projects-old/keep]]\n");
    // A key is a folder's path, "" being the root, and its list holds bare child names. A rename
    // therefore has to change both: keys that start with the folder's path, and the one name in
    // the parent's list.
    vault_.write(kOrder.data(),
                 R"({"": ["Home", "Projects"], "Projects": ["2024"], "Projects/2024": ["x"],)"
                 R"( "Projects-old": ["y"]})");
    vault_.write(kColors.data(),
                 R"({"Projects": "blue", "Projects/2024": "red", "Projects-old": "gray"})");
  }
};

// The fixture in a folder that a test dropping its privileges can reach.
class UnprivilegedFolderMoveTest : public FolderMoveTest {
 protected:
  UnprivilegedFolderMoveTest() : FolderMoveTest(testing::ScratchPlace::kOpenToOthers) {}
};

TEST_F(FolderMoveTest, RenameMovesTheFolderRewritesLinksAndRekeysSideFiles) {
  ::testing::internal::CaptureStderr();
  auto renamed = rename_folder(root(), "Projects", "Work");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // ASSERT stops the test here on failure; the lines below use the result's value, which is there
  // only on success.
  ASSERT_EQ(outcome(renamed), "ok: Work");
  EXPECT_THAT(renamed->link_failures, IsEmpty());
  EXPECT_TRUE(exists("Work/2024/q1.md"));
  EXPECT_FALSE(exists("Projects"));
  EXPECT_EQ(vault_.read("Home/index.md"),
            "[[Work/plan]] and [q](Work/2024/q1.md) and [[Projects-old/keep]]\n");
  EXPECT_EQ(vault_.read("Work/plan.md"), "# Plan\nsee [[Work/2024/q1]]\n");
  // "Work" takes the place "Projects" had in the root's list, and the keys "Projects" and
  // "Projects/2024" become "Work" and "Work/2024". The child name "2024" inside the list stays,
  // since it holds no path. Pairs are expected in key order, so "Work" now comes after
  // "Projects-old".
  EXPECT_THAT(
      read_folder_order(root()),
      ElementsAre(Pair("", ElementsAre("Home", "Work")), Pair("Projects-old", ElementsAre("y")),
                  Pair("Work", ElementsAre("2024")), Pair("Work/2024", ElementsAre("x"))));
  EXPECT_THAT(
      read_folder_colors(root()),
      ElementsAre(Pair("Projects-old", "gray"), Pair("Work", "blue"), Pair("Work/2024", "red")));
}

TEST_F(FolderMoveTest, RenameRefusals) {
  // The new name is reported as typed ("archive"), while in the next check the source "inbox" is
  // reported as "Inbox", because source paths are made canonical first.
  EXPECT_EQ(outcome(rename_folder(root(), "Home", "archive")),
            "SYSTEM_FOLDER_PROTECTED System folder cannot be modified: archive");
  EXPECT_EQ(outcome(rename_folder(root(), "inbox", "Mail")),
            "SYSTEM_FOLDER_PROTECTED System folder cannot be modified: Inbox");
  EXPECT_EQ(outcome(rename_folder(root(), "Archive", "Old")),
            "SYSTEM_FOLDER_PROTECTED System folder cannot be modified: Archive");
  EXPECT_EQ(outcome(rename_folder(root(), "", "x")),
            "INVALID_PATH Invalid path: path cannot be empty");
  EXPECT_EQ(outcome(rename_folder(root(), "Home", "Projects")),
            "NAME_COLLISION A file named 'Projects' already exists in 'vault root'");
  vault_.write("Projects/file", "");
  EXPECT_EQ(outcome(rename_folder(root(), "Projects/2024", "file")),
            "NAME_COLLISION A file named 'file' already exists in 'Projects'");
  // A symbolic link occupies the name as well, even though it points to a folder elsewhere.
  fs::create_directory_symlink(root() / "Home", root() / "Projects/Link");
  EXPECT_EQ(outcome(rename_folder(root(), "Projects/2024", "Link")),
            "NAME_COLLISION A file named 'Link' already exists in 'Projects'");
  // A missing source is an IO error for a rename; move_folder answers the same situation with "not
  // a folder".
  EXPECT_EQ(outcome(rename_folder(root(), "Missing", "Other")), "IO_ERROR Not found: Missing");
  EXPECT_EQ(outcome(rename_folder(root(), "Home/index.md", "Other")),
            "INVALID_PATH Invalid path: not a folder: Home/index.md");
  EXPECT_TRUE(exists("Home/index.md"));
  EXPECT_TRUE(exists("Projects/2024/q1.md"));
  EXPECT_EQ(vault_.read("Home/index.md"),
            "[[Projects/plan]] and [q](Projects/2024/q1.md) and [[Projects-old/keep]]\n");
}

TEST_F(FolderMoveTest, RenameBelowTheTopMayTakeASystemName) {
  auto renamed = rename_folder(root(), "Projects/2024", "Archive");
  ASSERT_EQ(outcome(renamed), "ok: Projects/Archive");
  EXPECT_EQ(vault_.read("Projects/plan.md"), "# Plan\nsee [[Projects/Archive/q1]]\n");
  EXPECT_THAT(read_folder_order(root())["Projects"], ElementsAre("Archive"));
  EXPECT_EQ(read_folder_colors(root())["Projects/Archive"], "red");
}

TEST_F(FolderMoveTest, RenameToItsOwnNameChangesNothing) {
  // The raw text is kept, not the parsed map, so even rewriting the file with the same content in
  // another layout would show up.
  const std::string order = vault_.read(kOrder);
  EXPECT_EQ(outcome(rename_folder(root(), "Projects", "Projects")), "ok: Projects");
  EXPECT_EQ(vault_.read(kOrder), order);
}

TEST_F(UnprivilegedFolderMoveTest, ReadOnlySideFolderOnlyCostsDiagnostics) {
  ::chmod(root().c_str(), 0777);
  // Renaming an entry needs write permission on the folder that holds it, and the unprivileged
  // part must reach the notes in each of these folders. Only the side folder, set to 0555 below,
  // stays closed for writing.
  for (const char* rel : {"Home", "Projects", "Projects/2024", "Projects-old"}) {
    ::chmod((root() / rel).c_str(), 0777);
  }
  for (const char* rel : {"Home/index.md", "Projects/plan.md", "Projects/2024/q1.md"}) {
    ::chmod((root() / rel).c_str(), 0666);
  }
  ::chmod((root() / ".velmo").c_str(), 0555);
  // Declared outside the inner block so that it outlives the dropped privileges: the checks and
  // the restoring of the mode run after the block has ended.
  Result<Relocated> renamed;
  ::testing::internal::CaptureStderr();
  {
    // A process running as root ignores permission bits, so without this the 0555 side folder
    // would block nothing and no diagnostics would appear.
    testing::UnprivilegedFileAccess unprivileged;
    renamed = rename_folder(root(), "Projects", "Work");
  }
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ::chmod((root() / ".velmo").c_str(), 0755);

  ASSERT_EQ(outcome(renamed), "ok: Work");
  EXPECT_THAT(renamed->link_failures, IsEmpty());
  EXPECT_EQ(vault_.read("Home/index.md"),
            "[[Work/plan]] and [q](Work/2024/q1.md) and [[Projects-old/keep]]\n");
  // Both lines are expected: failing to update the order does not keep the colours from being
  // tried. Error 13 is EACCES.
  EXPECT_EQ(diagnostics,
            "[folder-order] failed to update after rename: IO error: Permission denied (os error "
            "13)\n"
            "[folder-colors] failed to update after rename: IO error: Permission denied (os error "
            "13)\n");
  // The list still names "Projects" although the folder is now "Work": the rename is not rolled
  // back when a side file can't follow.
  EXPECT_THAT(read_folder_order(root())[""], ElementsAre("Home", "Projects"));
}

TEST_F(UnprivilegedFolderMoveTest, ReadOnlySideFolderWithNothingToChangeIsQuiet) {
  mkdir("Plain/Sub");
  ::chmod(root().c_str(), 0777);
  ::chmod((root() / ".velmo").c_str(), 0555);
  const std::string order = vault_.read(kOrder);
  const std::string colors = vault_.read(kColors);
  Result<Relocated> renamed;
  ::testing::internal::CaptureStderr();
  {
    testing::UnprivilegedFileAccess unprivileged;
    // "Plain" is in neither side file, so there is nothing to write and the locked side folder
    // goes unnoticed. An update that wrote the files regardless would print a diagnostic here.
    renamed = rename_folder(root(), "Plain", "Simple");
  }
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ::chmod((root() / ".velmo").c_str(), 0755);
  ASSERT_EQ(outcome(renamed), "ok: Simple");
  EXPECT_EQ(diagnostics, "");
  EXPECT_EQ(vault_.read(kOrder), order);
  EXPECT_EQ(vault_.read(kColors), colors);
}

// ---- move ----

TEST_F(FolderMoveTest, MoveRefusals) {
  mkdir("Projects/Old");
  mkdir(".hidden");
  mkdir("Inbox/Sub");
  vault_.write("file.md", "");
  // Each row is source, destination and expected text. Source and destination are both made
  // canonical, so "archive" is caught as the Archive and "inbox" is reported as "Inbox". The
  // folder itself and a folder below it are refused alike as destinations.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"Projects", "Projects/Old", "INVALID_PATH Invalid path: a folder cannot move into itself"},
      {"Projects", "Projects", "INVALID_PATH Invalid path: a folder cannot move into itself"},
      {"Projects", "archive", "INVALID_PATH Invalid path: folders cannot move into system folders"},
      {"Projects", "Inbox/Sub",
       "INVALID_PATH Invalid path: folders cannot move into system folders"},
      {"Projects", ".hidden", "INVALID_PATH Invalid path: folders cannot move into system folders"},
      {"inbox", "Home", "SYSTEM_FOLDER_PROTECTED System folder cannot be modified: Inbox"},
      {"Archive", "Home", "SYSTEM_FOLDER_PROTECTED System folder cannot be modified: Archive"},
      {"Missing", "Home", "INVALID_PATH Invalid path: not a folder: Missing"},
      {"file.md", "Home", "INVALID_PATH Invalid path: not a folder: file.md"},
      {"Projects", "Nowhere",
       "INVALID_PATH Invalid path: destination folder does not exist: Nowhere"},
      {"Projects/2024", "../x",
       "INVALID_PATH Invalid path: path must be relative to the vault: ../x"},
  };
  for (const auto& [from, to, expected] : cases) {
    EXPECT_EQ(outcome(move_folder(root(), from, to)), expected) << from << " -> " << to;
  }
  // Fine below "Projects", this name becomes reserved once the folder would arrive at the root.
  mkdir("Projects/inbox");
  EXPECT_EQ(outcome(move_folder(root(), "Projects/inbox", "")),
            "SYSTEM_FOLDER_PROTECTED System folder cannot be modified: inbox");
  mkdir("Home/2024");
  EXPECT_EQ(outcome(move_folder(root(), "Projects/2024", "Home")),
            "NAME_COLLISION A file named '2024' already exists in 'Home'");
  EXPECT_TRUE(exists("Projects/2024/q1.md"));
}

TEST_F(FolderMoveTest, MoveIntoAFolderThatSharesItsPrefix) {
  // "Projects-old" starts with the text "Projects" but is not inside it, so the self-move refusal
  // must compare against "Projects/" or the exact path.
  auto moved = move_folder(root(), "Projects", "Projects-old");
  ASSERT_EQ(outcome(moved), "ok: Projects-old/Projects");
  EXPECT_TRUE(exists("Projects-old/Projects/2024/q1.md"));
  EXPECT_EQ(vault_.read("Home/index.md"),
            "[[Projects-old/Projects/plan]] and [q](Projects-old/Projects/2024/q1.md) and "
            "[[Projects-old/keep]]\n");
}

TEST_F(FolderMoveTest, MoveRekeysAndLeavesTheNewParentsListAlone) {
  vault_.write(kOrder.data(),
               R"({"Projects": ["2024", "Other"], "Projects/2024": ["x"], "Home": ["z"]})");
  auto moved = move_folder(root(), "Projects/2024", "Home");
  ASSERT_EQ(outcome(moved), "ok: Home/2024");
  EXPECT_EQ(vault_.read("Projects/plan.md"), "# Plan\nsee [[Home/2024/q1]]\n");
  // "2024" leaves the list of "Projects", which keeps "Other", and the key "Projects/2024" becomes
  // "Home/2024" with its list intact. The list of "Home" stays at "z": the arriving folder is not
  // entered in it.
  EXPECT_THAT(read_folder_order(root()),
              ElementsAre(Pair("Home", ElementsAre("z")), Pair("Home/2024", ElementsAre("x")),
                          Pair("Projects", ElementsAre("Other"))));
  EXPECT_EQ(read_folder_colors(root())["Home/2024"], "red");
}

TEST_F(FolderMoveTest, MoveIntoItsOwnParentChangesNothing) {
  const std::string order = vault_.read(kOrder);
  auto moved = move_folder(root(), "Projects/2024", "Projects");
  ASSERT_EQ(outcome(moved), "ok: Projects/2024");
  EXPECT_THAT(moved->link_failures, IsEmpty());
  EXPECT_EQ(vault_.read(kOrder), order);
  // The same rule with the root as parent: "Home" already lies there, so the answer is its
  // unchanged path and not a collision with itself.
  EXPECT_EQ(outcome(move_folder(root(), "Home", "")), "ok: Home");
}

TEST_F(FolderMoveTest, AFolderThatAppearsMeanwhileIsNeverReplaced) {
  // What a plain rename would do: an empty folder at the new name is
  // replaced silently. The step on disk refuses instead.
  mkdir("Home/Projects");
  // Calling the disk step directly passes over the checks move_folder makes beforehand. The taken
  // name thus stands for a folder that appeared after those checks.
  auto moved = move_folder_on_disk(root() / "Projects", root() / "Home/Projects", "Projects",
                                   "Projects", "Home");
  EXPECT_EQ(outcome(moved), "NAME_COLLISION A file named 'Projects' already exists in 'Home'");
  EXPECT_TRUE(exists("Projects/plan.md"));
  EXPECT_TRUE(fs::is_empty(root() / "Home/Projects"));

  vault_.write("Home/file", "");
  EXPECT_EQ(outcome(move_folder_on_disk(root() / "Projects", root() / "Home/file", "Projects",
                                        "file", "Home")),
            "NAME_COLLISION A file named 'file' already exists in 'Home'");
  // A missing source with a free target is not a collision; it is reported with the old relative
  // path.
  EXPECT_EQ(
      outcome(move_folder_on_disk(root() / "Nope", root() / "Home/Nope", "Nope", "Nope", "Home")),
      "IO_ERROR Not found: Nope");
  EXPECT_EQ(outcome(move_folder_on_disk(root() / "Projects", root() / "Home/Moved", "Projects",
                                        "Moved", "Home")),
            "ok");
  EXPECT_TRUE(exists("Home/Moved/plan.md"));
}

// ---- delete ----

TEST_F(FolderMoveTest, DeleteTrashesAndDropsTheFolderFromSideFiles) {
  // Declared before the trash that uses its path, so it is destroyed after it. It is a folder of
  // its own, so trashed items do not land in the vault.
  testing::ScratchFolder bin;
  platform::fake::FakeTrash trash(bin.path());
  EXPECT_EQ(outcome(delete_folder(root(), "archive", trash)),
            "SYSTEM_FOLDER_PROTECTED System folder cannot be modified: Archive");
  EXPECT_EQ(outcome(delete_folder(root(), "Inbox", trash)),
            "SYSTEM_FOLDER_PROTECTED System folder cannot be modified: Inbox");
  EXPECT_EQ(outcome(delete_folder(root(), "", trash)),
            "INVALID_PATH Invalid path: path cannot be empty");
  EXPECT_EQ(outcome(delete_folder(root(), "Home/index.md", trash)),
            "INVALID_PATH Invalid path: not a folder: Home/index.md");
  EXPECT_TRUE(exists("Home/index.md"));

  // The side files must be touched only after the Trash has accepted the folder; otherwise a
  // refusal would lose the colours of a folder that is still there.
  trash.refuse_with("the Trash is full");
  EXPECT_EQ(outcome(delete_folder(root(), "Projects", trash)),
            "TRASH_ERROR Trash error: the Trash is full");
  EXPECT_TRUE(exists("Projects/plan.md"));
  EXPECT_EQ(read_folder_colors(root()).count("Projects"), 1u);

  // An empty optional lifts the refusal, so the same call can now succeed.
  trash.refuse_with(std::nullopt);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(outcome(delete_folder(root(), "Projects", trash)), "ok");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // One entry for the whole folder: its notes are not trashed one by one, and the refused calls
  // above left nothing in the list.
  EXPECT_EQ(trash.trashed(), std::vector<fs::path>{root() / "Projects"});
  EXPECT_FALSE(exists("Projects"));
  // "Projects" is gone from the root's list and, with "Projects/2024", from the keys.
  // "Projects-old" keeps its entries in both files despite the shared prefix.
  EXPECT_THAT(read_folder_order(root()),
              ElementsAre(Pair("", ElementsAre("Home")), Pair("Projects-old", ElementsAre("y"))));
  EXPECT_THAT(read_folder_colors(root()), ElementsAre(Pair("Projects-old", "gray")));
}

TEST_F(FolderMoveTest, DeleteWithUnusableSideFilesStillSucceeds) {
  testing::ScratchFolder bin;
  platform::fake::FakeTrash trash(bin.path());
  // The two files are broken in different ways: the byte 0xff can't occur in UTF-8, while the
  // colours are valid text but not valid JSON.
  vault_.write(kOrder.data(), "\xff");
  vault_.write(kColors.data(), "{broken");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(outcome(delete_folder(root(), "Projects", trash)), "ok");
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  // The damage is handled differently: unparsable colours are set aside as a .bak file, and the
  // undecodable order is reported as a failed update. The pattern must match the whole output, so
  // further lines would fail; ".*" leaves the parser's own wording open.
  EXPECT_THAT(diagnostics, ::testing::MatchesRegex(
                               "\\[velmo\\] folder_colors.json is unreadable \\(.*\\); keeping it "
                               "as folder_colors.json.bak\n"
                               "\\[folder-order\\] failed to update after delete: IO error: File "
                               "is not valid UTF-8\n"));
  EXPECT_FALSE(exists("Projects"));
}

// ---- a file system that tells letter case apart ----

// Two folders whose names differ only in letter case are two folders here:
// an operation on one never reaches the other.
class CaseSensitiveFolderTest : public FolderOpsTest {
 protected:
  void SetUp() override {
    FolderOpsTest::SetUp();
    vault_.write("Projects/p.md", "# P\n");
    vault_.write("projects/q.md", "# Q\n");
    vault_.write("projects/pic.png", "png");
    // The base fixture has already made "Inbox", so this adds a separate lower-case "inbox" beside
    // it.
    vault_.write("inbox/old/o.md", "# O\n");
    vault_.write("Inbox/old/i.md", "# I\n");
    vault_.write("n.md",
                 "[[Projects/p]] [[projects/q]] [q](projects/q.md) ![](projects/pic.png)\n");
    // If letter case were ignored, both names would lead to the same inode. A fatal failure in
    // SetUp keeps the test body from running, so the cause is reported here and not as a puzzling
    // mismatch later.
    ASSERT_NE(testing::inode_of(root() / "Projects"), testing::inode_of(root() / "projects"))
        << "the scratch folder's file system ignores letter case";
  }
};

TEST_F(CaseSensitiveFolderTest, RenameRewritesOnlyLinksIntoTheMovedFolder) {
  auto renamed = rename_folder(root(), "Projects", "Work");
  ASSERT_EQ(outcome(renamed), "ok: Work");
  EXPECT_THAT(renamed->link_failures, IsEmpty());
  // Of the four links only "[[Projects/p]]" changes. Matching link targets without regard to case
  // would also have turned the three "projects/" links into "Work/".
  EXPECT_EQ(vault_.read("n.md"),
            "[[Work/p]] [[projects/q]] [q](projects/q.md) ![](projects/pic.png)\n");
  EXPECT_EQ(vault_.read("projects/q.md"), "# Q\n");
}

TEST_F(CaseSensitiveFolderTest, MoveRewritesOnlyLinksIntoTheMovedFolder) {
  mkdir("Dest");
  auto moved = move_folder(root(), "projects", "Dest");
  ASSERT_EQ(outcome(moved), "ok: Dest/projects");
  EXPECT_THAT(moved->link_failures, IsEmpty());
  // The wiki link, the Markdown link and the image all follow the folder, though pic.png is no
  // note. "[[Projects/p]]" stays, as it points into the other folder.
  EXPECT_EQ(vault_.read("n.md"),
            "[[Projects/p]] [[Dest/projects/q]] [q](Dest/projects/q.md) "
            "![](Dest/projects/pic.png)\n");
}

TEST_F(CaseSensitiveFolderTest, AFolderNamedLikeASystemFolderIsNotRedirected) {
  // A spelling that exists on disk is kept, so "inbox" stays "inbox". No "INBOX" exists, so
  // "INBOX/x" falls back to the system folder's spelling, and the missing "x" does not hinder
  // that.
  for (const auto& [rel, expected] :
       std::vector<std::pair<std::string, std::string>>{{"inbox/old", "inbox/old"},
                                                        {"inbox", "inbox"},
                                                        {"INBOX/x", "Inbox/x"},
                                                        {"Inbox", "Inbox"}}) {
    // An error becomes the text "refused", which no row expects, so a refusal fails as a plain
    // mismatch.
    EXPECT_EQ(canonical_folder_path(root(), rel, false).value_or("refused"), expected) << rel;
  }
  testing::ScratchFolder bin;
  platform::fake::FakeTrash trash(bin.path());
  EXPECT_EQ(outcome(delete_folder(root(), "inbox/old", trash)), "ok");
  EXPECT_EQ(trash.trashed(), std::vector<fs::path>{root() / "inbox/old"});
  EXPECT_TRUE(exists("Inbox/old/i.md"));
  // With an exact "inbox" on disk the new folder goes there. In a vault that has only "Inbox", the
  // same argument creates it in the system folder.
  EXPECT_EQ(outcome(create_folder(root(), "inbox", "new")), "ok");
  EXPECT_TRUE(exists("inbox/new"));
}

}  // namespace
}  // namespace velmo::vault
