/*
 * Exercises the folder order and colour files through real files in a scratch vault, comparing
 * exact bytes where layout or an untouched file matters and parsed maps elsewhere. The tests cover
 * the setters and their refusals, then files that cannot be parsed or decoded, then the upkeep
 * after a rename, move or delete. Input is often planted in a compact one-line layout that the
 * writer does not produce, so a needless rewrite shows up as changed bytes.
 */
#include "vault/folder_side_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/scratch_folder.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Spelled out rather than taken from the constants the code uses, so a change of the name or place
// on disk fails these tests.
constexpr std::string_view kOrder = ".velmo/folder_order.json";
constexpr std::string_view kColors = ".velmo/folder_colors.json";

using ::velmo::testing::inode_of;

// Turns a result into text, so a failed comparison prints the error code instead of a bare false.
std::string code_of(const Result<void>& r) { return r ? "ok" : std::string(r.error().code()); }

class FolderSideFilesTest : public ::testing::Test {
 protected:
  // Makes only the directory; the side files themselves are absent until a test writes them or
  // calls a setter.
  void SetUp() override { fs::create_directory(vault_.path() / ".velmo"); }

  bool exists(std::string_view rel) const { return fs::exists(vault_.path() / std::string(rel)); }

  testing::ScratchFolder vault_;
};

TEST_F(FolderSideFilesTest, OrderFileLayout) {
  const std::vector<std::string> root = {"Work", "Home"};
  ASSERT_EQ(code_of(set_folder_order(vault_.path(), "", root)), "ok");
  EXPECT_EQ(vault_.read(kOrder), "{\n  \"\": [\n    \"Work\",\n    \"Home\"\n  ]\n}");

  // The parent is stored in its canonical spelling; an empty list stays a list.
  ASSERT_EQ(code_of(set_folder_order(vault_.path(), "inbox", {})), "ok");
  const std::vector<std::string> dup = {"b", "a", "b"};
  // The trailing slash is dropped from the stored key, while the repeated "b" is kept, since the
  // setter does not remove duplicates.
  ASSERT_EQ(code_of(set_folder_order(vault_.path(), "Work/2024/", dup)), "ok");
  EXPECT_EQ(vault_.read(kOrder),
            "{\n"
            "  \"\": [\n    \"Work\",\n    \"Home\"\n  ],\n"
            "  \"Inbox\": [],\n"
            "  \"Work/2024\": [\n    \"b\",\n    \"a\",\n    \"b\"\n  ]\n"
            "}");
  EXPECT_THAT(read_folder_order(vault_.path()),
              ElementsAre(Pair("", ElementsAre("Work", "Home")), Pair("Inbox", IsEmpty()),
                          Pair("Work/2024", ElementsAre("b", "a", "b"))));
}

TEST_F(FolderSideFilesTest, OrderRefusesNamesThatAreNotOneComponent) {
  for (const std::string bad : {"", ".", "..", "a/b", "a\\b"}) {
    // The good name comes first, so the check has to go beyond the first element to find the bad
    // one.
    const std::vector<std::string> names = {"ok", bad};
    auto r = set_folder_order(vault_.path(), "", names);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message(),
              "Invalid path: folder name must be a single non-empty path component");
  }
  // With an empty list there is no name to refuse, so this error can only come from the parent
  // path.
  EXPECT_EQ(code_of(set_folder_order(vault_.path(), "../x", {})), "INVALID_PATH");
  // Path and names are checked before the file is loaded, so none of the refused calls leaves a
  // file behind.
  EXPECT_FALSE(exists(kOrder));
}

// Nothing is salvaged from the broken text: the new file holds only the list just set. The broken
// text also replaces the older backup, so only the latest one is kept.
TEST_F(FolderSideFilesTest, TruncatedOrderFileIsSetAsideAndStartedAfresh) {
  vault_.write(kOrder, "{\"\": [\"Work\", ");
  vault_.write(".velmo/folder_order.json.bak", "an older copy");
  const std::vector<std::string> names = {"Home"};
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(code_of(set_folder_order(vault_.path(), "", names)), "ok");
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(diagnostics, ::testing::StartsWith("[velmo] folder_order.json is unreadable ("));
  EXPECT_THAT(diagnostics, ::testing::EndsWith("); keeping it as folder_order.json.bak\n"));
  EXPECT_EQ(vault_.read(".velmo/folder_order.json.bak"), "{\"\": [\"Work\", ");
  EXPECT_EQ(vault_.read(kOrder), "{\n  \"\": [\n    \"Home\"\n  ]\n}");
}

TEST_F(FolderSideFilesTest, FilesOfAnotherShapeAreUnparsable) {
  // Each text is valid JSON but stops at a check of the shape: "[]" and "null" are not objects,
  // "Work" is not a list, and 1 is not a name.
  for (const std::string text : {"[]", "{\"\": \"Work\"}", "{\"\": [1]}", "null"}) {
    vault_.write(kOrder, text);
    EXPECT_THAT(read_folder_order(vault_.path()), IsEmpty()) << text;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(code_of(set_folder_order(vault_.path(), "", {})), "ok");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::StartsWith("[velmo] "));
    // The backup equals this round's text, which shows that every round replaces the backup of the
    // one before.
    EXPECT_EQ(vault_.read(".velmo/folder_order.json.bak"), text);
  }
  // The colour map wants a text for each key, so a list, which the order file would accept, is
  // refused here just as a number is.
  for (const std::string text : {"{\"A\": [\"x\"]}", "{\"A\": 3}"}) {
    vault_.write(kColors, text);
    EXPECT_THAT(read_folder_colors(vault_.path()), IsEmpty()) << text;
  }
}

// Bytes that are not UTF-8 are treated differently from bad JSON: the change fails, nothing is
// reported and the file is not set aside. The lenient read still answers with an empty map.
TEST_F(FolderSideFilesTest, NotUtf8FailsAndStaysInPlace) {
  vault_.write(kOrder, "{\"\": [\"\xff\"]}");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(code_of(set_folder_order(vault_.path(), "", {})), "IO_ERROR");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(vault_.read(kOrder), "{\"\": [\"\xff\"]}");
  EXPECT_FALSE(exists(".velmo/folder_order.json.bak"));
  EXPECT_THAT(read_folder_order(vault_.path()), IsEmpty());
}

TEST_F(FolderSideFilesTest, ColourFileLayoutAndNoOpWrites) {
  ASSERT_EQ(code_of(set_folder_color(vault_.path(), "Work", "sea-green")), "ok");
  // The key is stored in its canonical spelling, "Archive", which then sorts before "Work"
  // although it was set second.
  ASSERT_EQ(code_of(set_folder_color(vault_.path(), "archive", "#a1b2c3")), "ok");
  EXPECT_EQ(vault_.read(kColors), "{\n  \"Archive\": \"#a1b2c3\",\n  \"Work\": \"sea-green\"\n}");

  // The same colour again and clearing an unset colour write nothing.
  const uint64_t before = inode_of(vault_.path() / std::string(kColors));
  ASSERT_EQ(code_of(set_folder_color(vault_.path(), "Work", "sea-green")), "ok");
  ASSERT_EQ(code_of(set_folder_color(vault_.path(), "Home", std::nullopt)), "ok");
  // The bytes alone could not tell a skipped write from a rewrite of the same content, so the
  // inode is compared to show that the file was not replaced.
  EXPECT_EQ(inode_of(vault_.path() / std::string(kColors)), before);

  ASSERT_EQ(code_of(set_folder_color(vault_.path(), "Work", std::nullopt)), "ok");
  EXPECT_EQ(vault_.read(kColors), "{\n  \"Archive\": \"#a1b2c3\"\n}");
  ASSERT_EQ(code_of(set_folder_color(vault_.path(), "Archive", std::nullopt)), "ok");
  // Clearing the last colour leaves an empty object; the file is not deleted.
  EXPECT_EQ(vault_.read(kColors), "{}");
}

TEST_F(FolderSideFilesTest, ClearingWithoutAFileCreatesNone) {
  ASSERT_EQ(code_of(set_folder_color(vault_.path(), "Work", std::nullopt)), "ok");
  EXPECT_FALSE(exists(kColors));
}

TEST_F(FolderSideFilesTest, RefusedColoursAndPathsLeaveTheFileUntouched) {
  vault_.write(kColors, "{\"Work\": \"blue\"}");
  // Colour ids are case-sensitive: "blue" is used as a good id elsewhere, "Blue" is refused.
  auto bad = set_folder_color(vault_.path(), "Work", "Blue");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "Invalid path: invalid colour id: Blue");
  // The root cannot have a colour; its path is refused before the colour.
  auto root = set_folder_color(vault_.path(), "", "not a colour");
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().message(), "Invalid path: path cannot be empty");
  // A rewrite would have spread this over several lines, so equal bytes show that no write took
  // place.
  EXPECT_EQ(vault_.read(kColors), "{\"Work\": \"blue\"}");
}

// Neither the folder's existence nor the form of the colour id is checked on reading, so a caller
// has to cope with both.
TEST_F(FolderSideFilesTest, ReadColoursReturnsEntriesUntested) {
  vault_.write(kColors, "{\"Gone/Folder\": \"NOT-A-COLOUR\", \"Work\": \"blue\"}");
  EXPECT_THAT(read_folder_colors(vault_.path()),
              ElementsAre(Pair("Gone/Folder", "NOT-A-COLOUR"), Pair("Work", "blue")));
  fs::remove(vault_.path() / std::string(kColors));
  EXPECT_THAT(read_folder_colors(vault_.path()), IsEmpty());
}

TEST_F(FolderSideFilesTest, RenameRekeysBothFiles) {
  // "Projects-old" shares the prefix but is no descendant. As '-' sorts before '/', it also lies
  // between "Projects" and "Projects/2024" in byte order, so the subtree is not one unbroken run
  // of keys. The doubled "Projects" checks that every match in the parent's list is renamed.
  vault_.write(kOrder, R"({"": ["Home", "Projects", "Projects"], "Projects": ["2024"],)"
                       R"( "Projects/2024": ["q1"], "Projects-old": ["x"]})");
  vault_.write(kColors, R"({"Projects": "blue", "Projects/2024": "red", "Projects-old": "gray"})");
  ASSERT_EQ(code_of(update_order_for_rename(vault_.path(), "Projects", "Work")), "ok");
  ASSERT_EQ(code_of(update_colors_for_path_change(vault_.path(), "Projects", "Work")), "ok");
  EXPECT_EQ(vault_.read(kOrder),
            "{\n"
            "  \"\": [\n    \"Home\",\n    \"Work\",\n    \"Work\"\n  ],\n"
            "  \"Projects-old\": [\n    \"x\"\n  ],\n"
            "  \"Work\": [\n    \"2024\"\n  ],\n"
            "  \"Work/2024\": [\n    \"q1\"\n  ]\n"
            "}");
  EXPECT_EQ(vault_.read(kColors),
            "{\n  \"Projects-old\": \"gray\",\n  \"Work\": \"blue\",\n  \"Work/2024\": \"red\"\n}");
}

TEST_F(FolderSideFilesTest, NestedRenameChangesItsParentsList) {
  vault_.write(kOrder, R"({"A": ["B", "C"], "A/B": ["x"]})");
  // The parent here is "A" rather than the root, so "B" becomes "D" in A's list and the key "A/B"
  // becomes "A/D".
  ASSERT_EQ(code_of(update_order_for_rename(vault_.path(), "A/B", "D")), "ok");
  EXPECT_THAT(read_folder_order(vault_.path()),
              ElementsAre(Pair("A", ElementsAre("D", "C")), Pair("A/D", ElementsAre("x"))));
}

TEST_F(FolderSideFilesTest, MoveLeavesTheNewParentsListAlone) {
  vault_.write(kOrder, R"({"A": ["B", "E"], "A/B": ["x"], "A/B/x": ["y"], "C": ["Z"]})");
  // "C/B" already has a colour from before; the moved folder's own colour must win over it.
  vault_.write(kColors, R"({"A/B": "blue", "A/B/x": "red", "C/B": "stale"})");
  ASSERT_EQ(code_of(update_order_for_move(vault_.path(), "A/B", "C/B")), "ok");
  ASSERT_EQ(code_of(update_colors_for_path_change(vault_.path(), "A/B", "C/B")), "ok");
  // The list of "C" still holds only "Z": the arriving "B" is not added, so it is shown as an
  // unlisted folder.
  EXPECT_THAT(read_folder_order(vault_.path()),
              ElementsAre(Pair("A", ElementsAre("E")), Pair("C", ElementsAre("Z")),
                          Pair("C/B", ElementsAre("x")), Pair("C/B/x", ElementsAre("y"))));
  EXPECT_THAT(read_folder_colors(vault_.path()),
              ElementsAre(Pair("C/B", "blue"), Pair("C/B/x", "red")));
}

TEST_F(FolderSideFilesTest, DeleteDropsTheSubtreeFromBothFiles) {
  // "AB" starts with the deleted name but is a sibling and must survive in both files. "A" is
  // listed twice, and both mentions must go.
  vault_.write(kOrder, R"({"": ["A", "AB", "A"], "A": ["x"], "A/x": ["y"], "AB": ["z"]})");
  vault_.write(kColors, R"({"A": "blue", "A/x": "red", "AB": "gray"})");
  ASSERT_EQ(code_of(update_colors_for_delete(vault_.path(), "A")), "ok");
  ASSERT_EQ(code_of(update_order_for_delete(vault_.path(), "A")), "ok");
  EXPECT_EQ(vault_.read(kOrder), "{\n  \"\": [\n    \"AB\"\n  ],\n  \"AB\": [\n    \"z\"\n  ]\n}");
  EXPECT_EQ(vault_.read(kColors), "{\n  \"AB\": \"gray\"\n}");
}

TEST_F(FolderSideFilesTest, UpkeepWithNothingToChangeWritesNothing) {
  vault_.write(kOrder, R"({"": ["Home"]})");
  vault_.write(kColors, R"({"Home": "blue"})");
  ASSERT_EQ(code_of(update_order_for_rename(vault_.path(), "Work", "Job")), "ok");
  ASSERT_EQ(code_of(update_order_for_move(vault_.path(), "Work", "Home/Work")), "ok");
  ASSERT_EQ(code_of(update_order_for_delete(vault_.path(), "Work")), "ok");
  ASSERT_EQ(code_of(update_colors_for_path_change(vault_.path(), "Work", "Job")), "ok");
  ASSERT_EQ(code_of(update_colors_for_delete(vault_.path(), "Work")), "ok");
  // Untouched bytes: neither file was rewritten in the writer's layout.
  EXPECT_EQ(vault_.read(kOrder), R"({"": ["Home"]})");
  EXPECT_EQ(vault_.read(kColors), R"({"Home": "blue"})");

  // Without files, none is created.
  fs::remove(vault_.path() / std::string(kOrder));
  fs::remove(vault_.path() / std::string(kColors));
  // A missing file counts as an empty map, so the upkeep succeeds with nothing to change.
  ASSERT_EQ(code_of(update_order_for_move(vault_.path(), "Work", "Home/Work")), "ok");
  ASSERT_EQ(code_of(update_colors_for_delete(vault_.path(), "Work")), "ok");
  EXPECT_FALSE(exists(kOrder));
  EXPECT_FALSE(exists(kColors));
}

TEST_F(FolderSideFilesTest, UpkeepOfAnUnparsableFileLeavesItAsideUntilTheNextWrite) {
  vault_.write(kColors, "{oops");
  ::testing::internal::CaptureStderr();
  // The broken file is moved aside during the load, the map starts empty and no key moves, so the
  // call succeeds without storing a new file.
  ASSERT_EQ(code_of(update_colors_for_path_change(vault_.path(), "A", "B")), "ok");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::StartsWith("[velmo] folder_colors.json is unreadable ("));
  EXPECT_FALSE(exists(kColors));
  EXPECT_EQ(vault_.read(".velmo/folder_colors.json.bak"), "{oops");
}

}  // namespace
}  // namespace velmo::vault
