/*
 * Checks the folder tree, the note counts and the sibling order, mostly against real folders on
 * disk. The fixture lays out a vault with Inbox, Archive and .velmo; each test adds its own
 * folders, notes or order file. The listing is built anew on each call to list(), so a test can
 * change the disk and list again. The last two tests build their nodes in memory and touch no
 * disk.
 */
#include "vault/folder_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/scratch_folder.h"
#include "testing/unprivileged.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

std::vector<std::string> names_of(const std::vector<FolderNode>& nodes) {
  std::vector<std::string> out;
  for (const FolderNode& n : nodes) out.push_back(n.name);
  return out;
}

FolderNode node(std::string name) { return FolderNode{name, name, false, 0, std::nullopt}; }

class FolderTreeTest : public ::testing::Test {
 protected:
  explicit FolderTreeTest(testing::ScratchPlace place = testing::ScratchPlace::kBuildTree)
      : vault_(place) {}

  // A listing fails without Inbox or Archive, so both exist before each test; .velmo begins with a
  // dot and so stays out of the expected names.
  void SetUp() override {
    mkdir("Inbox");
    mkdir("Archive");
    mkdir(".velmo");
  }

  void mkdir(std::string_view rel) const {
    fs::create_directories(vault_.path() / std::string(rel));
  }

  // A failed listing is recorded as a test failure and gives an empty tree. The error is read only
  // then, since the streamed text is evaluated only when the expectation fails.
  std::vector<FolderNode> list() const {
    auto tree = list_folders(vault_.path());
    EXPECT_TRUE(tree.has_value()) << tree.error().message();
    return tree.value_or(std::vector<FolderNode>{});
  }

  testing::ScratchFolder vault_;
};

// The fixture in a folder that a test dropping its privileges can reach.
class UnprivilegedFolderTreeTest : public FolderTreeTest {
 protected:
  UnprivilegedFolderTreeTest() : FolderTreeTest(testing::ScratchPlace::kOpenToOthers) {}
};

TEST_F(FolderTreeTest, FreshVaultListsInboxThenArchive) {
  vault_.write("Inbox/a.md", "");
  vault_.write("Inbox/Sub/b.md", "");
  vault_.write("Archive/2020/c.md", "");
  vault_.write("root.md", "");
  vault_.write("AGENTS.md", "");
  const std::vector<FolderNode> tree = list();
  const std::string json = nlohmann::ordered_json(std::vector<nlohmann::ordered_json>{
                                                      tree[0].to_json(), tree[1].to_json()})
                               .dump();
  EXPECT_EQ(
      json,
      R"([{"name":"Inbox","path":"Inbox","isSystemFolder":true,"noteCount":1,"children":null},)"
      R"({"name":"Archive","path":"Archive","isSystemFolder":true,"noteCount":0,"children":null}])");
  EXPECT_EQ(tree.size(), 2u);
  // Only Inbox/a.md is counted: b.md and c.md lie in sub-folders the system nodes do not list, and
  // notes in the root belong to no node.
  EXPECT_EQ(sum_note_counts(tree), 1u);
}

TEST_F(FolderTreeTest, StoredOrderThenByteOrderBetweenInboxAndArchive) {
  for (const char* name : {"Home", "Work", "alpha", "Beta", ".hidden"}) mkdir(name);
  // Gone matches no folder and is skipped. Beta and alpha are not in the list, so they follow it
  // byte-wise, "B" (0x42) before "a" (0x61).
  vault_.write(".velmo/folder_order.json", R"({"": ["Work", "Gone", "Home"]})");
  EXPECT_THAT(names_of(list()), ElementsAre("Inbox", "Work", "Home", "Beta", "alpha", "Archive"));

  // Without a usable order file the order is byte-wise.
  vault_.write(".velmo/folder_order.json", R"({"": ["Work",)");
  EXPECT_THAT(names_of(list()), ElementsAre("Inbox", "Beta", "Home", "Work", "alpha", "Archive"));
}

TEST_F(FolderTreeTest, NestedFoldersUseTheirOwnPathAsKey) {
  for (const char* rel : {"Projects/Sub/a", "Projects/Sub/b", "Projects/Sub/c", "Sub/x"})
    mkdir(rel);
  // Two folders are named Sub. Were the last segment the key, the list of the top-level one would
  // put b first; the full path gives c and a, then the unlisted b.
  vault_.write(".velmo/folder_order.json",
               R"({"Projects/Sub": ["c", "a"], "Sub": ["b"], "Projects": []})");
  vault_.write("Projects/Sub/c/n.md", "");
  // A leading dot hides a folder but not a note, so c counts 2.
  vault_.write("Projects/Sub/c/.hid.md", "");
  const std::vector<FolderNode> tree = list();
  ASSERT_THAT(names_of(tree), ElementsAre("Inbox", "Projects", "Sub", "Archive"));
  const FolderNode& sub = (*tree[1].children)[0];
  EXPECT_EQ(sub.path, "Projects/Sub");
  EXPECT_THAT(names_of(*sub.children), ElementsAre("c", "a", "b"));
  EXPECT_EQ((*sub.children)[0].path, "Projects/Sub/c");
  EXPECT_EQ((*sub.children)[0].note_count, 2u);
  EXPECT_EQ((*sub.children)[0].children, std::nullopt);
  EXPECT_EQ(sum_note_counts(tree), 2u);
}

TEST_F(FolderTreeTest, ChildrenAreNullWithoutVisibleSubfolders) {
  vault_.write("Notes/a.md", "");
  mkdir("Hidden/.only");
  mkdir("Inside/Archive");
  mkdir("Inside/Inbox");
  const std::vector<FolderNode> tree = list();
  ASSERT_THAT(names_of(tree), ElementsAre("Inbox", "Hidden", "Inside", "Notes", "Archive"));
  EXPECT_EQ(tree[1].children, std::nullopt);
  EXPECT_EQ(tree[3].children, std::nullopt);
  EXPECT_EQ(
      tree[3].to_json().dump(),
      R"({"name":"Notes","path":"Notes","isSystemFolder":false,"noteCount":1,"children":null})");
  // Below the root the system names are ordinary folders.
  EXPECT_THAT(names_of(*tree[2].children), ElementsAre("Archive", "Inbox"));
  // Archive precedes Inbox here by byte order: the fixed first and last places hold only at the
  // top level.
  EXPECT_FALSE((*tree[2].children)[0].is_system_folder);
}

TEST_F(FolderTreeTest, CountsOnlyRegularLowerCaseMdFiles) {
  // Only a.md and .b.md count. The name .md is all stem and has no extension, and the extension of
  // plan.md.bak is .bak.
  for (const char* rel :
       {"F/a.md", "F/.b.md", "F/C.MD", "F/d.txt", "F/.md", "F/plan.markdown", "F/plan.md.bak"}) {
    vault_.write(rel, "");
  }
  for (int i = 0; i < 10; ++i) vault_.write("F/sub/n" + std::to_string(i) + ".md", "");
  // The link leads to a regular file and the folder below is named like a note; both are left out
  // by their own type, so the count stays 2.
  fs::create_symlink(vault_.path() / "F/a.md", vault_.path() / "F/e.md");
  mkdir("F/folder.md");
  EXPECT_EQ(count_notes_in_folder(vault_.path() / "F").value(), 2u);
  EXPECT_EQ(count_notes(vault_.path(), "F").value(), 2u);
  EXPECT_EQ(count_notes(vault_.path(), "F/sub").value(), 10u);
}

TEST_F(FolderTreeTest, CountByPathAnswersZeroForMissingFolders) {
  vault_.write("Inbox/a.md", "");
  vault_.write("top.md", "");
  EXPECT_EQ(count_notes(vault_.path(), "Inbox").value(), 1u);
  EXPECT_EQ(count_notes(vault_.path(), "").value(), 1u);
  EXPECT_EQ(count_notes(vault_.path(), "Nowhere").value(), 0u);
  // A path leading out of the vault is an error, not a missing folder that would count 0.
  EXPECT_EQ(count_notes(vault_.path(), "../x").error().code(), "INVALID_PATH");
  auto missing = count_notes_in_folder(vault_.path() / "Nowhere");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "IO error: No such file or directory (os error 2)");

  // The badge answers 0 while the listing fails without its Inbox.
  fs::remove_all(vault_.path() / "Inbox");
  EXPECT_EQ(count_notes(vault_.path(), "Inbox").value(), 0u);
  auto tree = list_folders(vault_.path());
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error().code(), "IO_ERROR");
}

TEST_F(FolderTreeTest, SymbolicLinksToFoldersAreNotListed) {
  mkdir("Real");
  fs::create_directory_symlink(vault_.path() / "Real", vault_.path() / "Link");
  EXPECT_THAT(names_of(list()), ElementsAre("Inbox", "Real", "Archive"));
}

// No vault path leads to a folder or note whose name is not UTF-8: the
// tree neither shows the one nor counts the other.
TEST_F(FolderTreeTest, NamesThatAreNotUtf8AreNeitherShownNorCounted) {
  // The byte 0xff occurs in no UTF-8 text, so these names can only be handled as raw bytes.
  mkdir("A/b\xff");
  mkdir("A/c");
  vault_.write("A/n\xff.md", "");
  vault_.write("A/n.md", "");
  const std::vector<FolderNode> tree = list();
  ASSERT_THAT(names_of(tree), ElementsAre("Inbox", "A", "Archive"));
  EXPECT_EQ(tree[1].note_count, 1u);
  ASSERT_TRUE(tree[1].children.has_value());
  EXPECT_THAT(names_of(*tree[1].children), ElementsAre("c"));
}

TEST_F(UnprivilegedFolderTreeTest, AnUnreadableFolderFailsTheWholeListing) {
  mkdir("Open");
  mkdir("Shut/deep");
  ::chmod(vault_.path().c_str(), 0755);
  ::chmod((vault_.path() / "Shut").c_str(), 0);
  // Declared outside the block so that the mode of Shut is restored before the assertions: a
  // failing ASSERT_FALSE returns at once and would leave the folder closed.
  Result<std::vector<FolderNode>> tree;
  {
    // Mode 0 does not hold back a process running as root, so the listing has to run without
    // privileges.
    testing::UnprivilegedFileAccess unprivileged;
    tree = list_folders(vault_.path());
  }
  ::chmod((vault_.path() / "Shut").c_str(), 0755);
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error().message(), "IO error: Permission denied (os error 13)");
}

TEST(ApplyOrderTest, ListedFirstRepeatedNamesTakeTheirLastPlace) {
  std::vector<FolderNode> nodes = {node("b"), node("Zeta"), node("a"), node("1x"), node("alpha")};
  const std::vector<std::string> names = {"a", "alpha", "missing", "a"};
  // The name a stands at 0 and 3 and takes the later place, so alpha at 1 comes first. The
  // unlisted rest follows by first byte: "1" (0x31), "Z" (0x5a), "b" (0x62).
  apply_order(nodes, names);
  EXPECT_THAT(names_of(nodes), ElementsAre("alpha", "a", "1x", "Zeta", "b"));
  apply_order(nodes, {});
  EXPECT_THAT(names_of(nodes), ElementsAre("1x", "Zeta", "a", "alpha", "b"));
}

TEST(SumNoteCountsTest, AddsEveryDepth) {
  FolderNode leaf = node("c");
  leaf.note_count = 4;
  FolderNode mid = node("b");
  mid.note_count = 2;
  // Nodes hold their children by value, so each level is filled in before it is copied into the
  // one above.
  mid.children = std::vector<FolderNode>{leaf, leaf};
  FolderNode top = node("a");
  top.note_count = 1;
  top.children = std::vector<FolderNode>{mid};
  EXPECT_EQ(sum_note_counts(std::vector<FolderNode>{top, leaf}), 1u + 2u + 8u + 4u);
  EXPECT_EQ(sum_note_counts({}), 0u);
}

}  // namespace
}  // namespace velmo::vault
