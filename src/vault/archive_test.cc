/*
 * Checks archive naming, renaming aside and merging on real scratch folders. A fixture test writes
 * a vault's files, calls prepare_archive or merge_legacy_archive, then reads back the disk, the
 * stored state and what went to stderr. Where a move has to be refused by the system, the test
 * removes write permission and drops its privileges for that call alone. Links are compared both
 * by their text and by the note they resolve to, because a correct merge may change the one but
 * not the other.
 */
#include "vault/archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/scratch_folder.h"
#include "testing/unprivileged.h"
#include "vault/link_resolver.h"
#include "vault/links.h"
#include "vault/note_files.h"
#include "vault/vault_state.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ArchiveTest : public ::testing::Test {
 protected:
  explicit ArchiveTest(testing::ScratchPlace place = testing::ScratchPlace::kBuildTree)
      : vault_(place) {
    // Holds vault_state.json. It does not settle whether the vault counts as new: prepare_archive
    // takes that as had_marker, which each test passes itself.
    fs::create_directory(root() / ".velmo");
  }

  const fs::path& root() const { return vault_.path(); }
  bool exists(std::string_view rel) const {
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as present even when its target is
    // gone.
    return ::lstat((root() / rel).c_str(), &st) == 0;
  }
  bool archive_visible() const { return read_vault_state(root()).archive_visible; }

  testing::ScratchFolder vault_;
};

// The fixture in a folder that a test dropping its privileges can reach.
class UnprivilegedArchiveTest : public ArchiveTest {
 protected:
  UnprivilegedArchiveTest() : ArchiveTest(testing::ScratchPlace::kOpenToOthers) {}
};

TEST(ClashNameTest, SplitsAtTheLastDot) {
  EXPECT_EQ(clash_name("photo.png", 1), "photo (1).png");
  EXPECT_EQ(clash_name("a.tar.gz", 1), "a.tar (1).gz");
  EXPECT_EQ(clash_name("notes", 2), "notes (2)");
  EXPECT_EQ(clash_name(".hidden", 1), " (1).hidden");
  // The last dot ends the name, so the stem is "a" and the extension is empty; the dot is still
  // written back after the number.
  EXPECT_EQ(clash_name("a.", 3), "a (3).");
}

// Needs a file system that tells "Archive" from "archive", since both stand in the root at once.
TEST_F(ArchiveTest, ANewVaultsArchiveFolderIsRenamedAsideWithItsLinks) {
  vault_.write("Archive/x.md", "# X\n");
  vault_.write("home.md", "[[Archive/x]] and [x](Archive/x.md)\n");
  vault_.write("archive/y.md", "y\n");
  // Takes the first name rename_aside tries, so the two folders must go on to "(old 1)" and "(old
  // 2)".
  fs::create_directory(root() / "Archive (old)");
  prepare_archive(root(), /*had_marker=*/false);

  // Nothing recreates the folder: without a ".archive", merge_legacy_archive returns before making
  // one.
  EXPECT_FALSE(exists("Archive"));
  EXPECT_FALSE(exists("archive"));
  EXPECT_TRUE(exists("Archive (old)"));  // the user's own, untouched
  // The listing order decides which of the two takes which name.
  const bool x_first = exists("Archive (old 1)/x.md");
  const std::string x_folder = x_first ? "Archive (old 1)" : "Archive (old 2)";
  EXPECT_TRUE(exists(x_folder + "/x.md"));
  EXPECT_TRUE(exists((x_first ? "Archive (old 2)" : "Archive (old 1)") + std::string("/y.md")));
  const std::vector<std::string> notes = list_note_paths(root());
  const LinkResolver resolver(notes);
  const auto links = extract_links_from_content(vault_.read("home.md"), resolver, "home.md");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].resolved, x_folder + "/x.md");
  EXPECT_EQ(links[1].resolved, x_folder + "/x.md");
  EXPECT_TRUE(archive_visible());
}

TEST_F(ArchiveTest, AnOlderVaultKeepsItsArchiveFolderAndLegacyArchiveIsRenamedWhole) {
  vault_.write("archive/keep.md", "k\n");
  prepare_archive(root(), /*had_marker=*/true);
  EXPECT_TRUE(exists("archive/keep.md"));  // no ".archive": not renamed aside
  EXPECT_TRUE(archive_visible());

  // A second vault is needed because the first is now marked visible, and prepare_archive would
  // only merge there.
  testing::ScratchFolder older;
  fs::create_directory(older.path() / ".velmo");
  older.write(".archive/a.md", "a\n");
  older.write(".archive/img/p.png", "png");
  older.write("home.md", "[[.archive/a]] [[a]] ![p](.archive/img/p.png)\n");
  // "Archive" is free, so the whole folder moves in one rename and a single move entry covers
  // every link into it.
  prepare_archive(older.path(), /*had_marker=*/true);
  EXPECT_FALSE(fs::exists(older.path() / ".archive"));
  EXPECT_EQ(older.read("Archive/a.md"), "a\n");
  // Only links that spell out the folder change; the bare [[a]] still finds its note.
  EXPECT_EQ(older.read("home.md"), "[[Archive/a]] [[a]] ![p](Archive/img/p.png)\n");
}

TEST_F(ArchiveTest, MergeNeverOverwritesAndDropsDsStoreFiles) {
  vault_.write(".archive/a.md", "incoming\n");
  vault_.write(".archive/.DS_Store", "litter");
  vault_.write(".archive/x/inner.md", "inner\n");
  vault_.write("Archive/a.md", "existing\n");
  // A folder meeting a file cannot be merged, so merge_folder counts up from 1 and moves it whole
  // to "x (1)".
  vault_.write("Archive/x", "a file named x");
  ::testing::internal::CaptureStderr();
  merge_legacy_archive(root());
  // Silence means that no entry was left behind and no link rewrite failed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(vault_.read("Archive/a.md"), "existing\n");
  EXPECT_EQ(vault_.read("Archive/a (1).md"), "incoming\n");
  EXPECT_EQ(vault_.read("Archive/x"), "a file named x");
  EXPECT_EQ(vault_.read("Archive/x (1)/inner.md"), "inner\n");
  EXPECT_FALSE(exists("Archive/.DS_Store"));
  // rmdir removes only an empty folder, so this also proves that .DS_Store was deleted and not
  // skipped.
  EXPECT_FALSE(exists(".archive"));
}

TEST_F(ArchiveTest, APreparedVaultIsLeftAlone) {
  update_vault_state(root(), [](VaultState& s) { s.archive_visible = true; });
  // With had_marker false this folder would be renamed aside, were the vault not already marked
  // visible.
  vault_.write("archive/mine.md", "m\n");
  const fs::path state = root() / ".velmo" / "vault_state.json";
  const auto written = fs::last_write_time(state);
  const std::string before = vault_.read(".velmo/vault_state.json");
  prepare_archive(root(), /*had_marker=*/false);
  EXPECT_TRUE(exists("archive/mine.md"));
  EXPECT_EQ(vault_.read(".velmo/vault_state.json"), before);
  // The time can reveal a rewrite with identical bytes, which comparing the contents cannot.
  EXPECT_EQ(fs::last_write_time(state), written);
  EXPECT_THAT(list_note_paths(root()), ElementsAre("archive/mine.md"));
}

TEST_F(UnprivilegedArchiveTest, AFailedRenameAsideStopsThePreparationUntilTheNextOpening) {
  vault_.write("Archive/x.md", "x\n");
  // With had_marker true, it is this legacy folder that makes prepare_archive rename "Archive"
  // aside.
  vault_.write(".archive/a.md", "a\n");
  ::chmod(root().c_str(), 0555);
  ::testing::internal::CaptureStderr();
  {
    // Permission bits do not bind a privileged user. The scope ends before the mode is restored
    // and before the second opening.
    testing::UnprivilegedFileAccess unprivileged;
    prepare_archive(root(), /*had_marker=*/true);
  }
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ::chmod(root().c_str(), 0755);
  // The exact match shows that preparation returned at once: a merge attempt in the read-only root
  // would have added lines.
  EXPECT_EQ(diagnostics,
            "[archive] couldn't rename the folder Archive: Permission denied (os error 13)\n");
  EXPECT_TRUE(exists(".archive/a.md"));
  EXPECT_FALSE(archive_visible());

  prepare_archive(root(), /*had_marker=*/true);
  EXPECT_EQ(vault_.read("Archive (old)/x.md"), "x\n");
  // The name "a.md" without a number shows that "Archive" was moved aside first, leaving the
  // legacy folder free to take its place whole.
  EXPECT_EQ(vault_.read("Archive/a.md"), "a\n");
  EXPECT_TRUE(archive_visible());
}

TEST_F(ArchiveTest, AnArchiveLinkLeadingElsewhereTakesNoNotes) {
  testing::ScratchFolder outside;
  vault_.write(".archive/a.md", "a\n");
  // The link occupies the name, so the rename as a whole is skipped and resolve_vault_path has to
  // refuse before merge_dir can file notes through it.
  fs::create_directory_symlink(outside.path(), root() / "Archive");
  ::testing::internal::CaptureStderr();
  merge_legacy_archive(root());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[archive] couldn't make "));
  EXPECT_TRUE(exists(".archive/a.md"));
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

// Every note of the vault, named by the "id:" line it holds, with the ids of
// the notes its links resolve to, in link order ("-" for none).
std::map<std::string, std::vector<std::string>> link_targets(const fs::path& root) {
  const std::vector<std::string> notes = list_note_paths(root);
  const LinkResolver resolver(notes);
  auto id_of = [&](std::string_view rel) {
    const std::string text = testing::read_file(root / rel);
    // Without a line break find gives npos, and the whole text becomes the id.
    return text.substr(0, text.find('\n'));
  };
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& note : notes) {
    // Indexing creates the entry even for a note without links, so a lost note shows as a missing
    // key. Ids must be unique, or two notes would share one list.
    std::vector<std::string>& targets = out[id_of(note)];
    for (const ParsedLink& link :
         extract_links_from_content(testing::read_file(root / note), resolver, note)) {
      targets.push_back(link.resolved ? id_of(*link.resolved) : "-");
    }
  }
  return out;
}

TEST_F(UnprivilegedArchiveTest, MergeWithClashesKeepsEveryNoteAndEveryLinkTarget) {
  vault_.write(".archive/a.md", "id:A1\n[[b]] [[sub/c]] ![](pic.png)\n");
  vault_.write(".archive/b.md", "id:B1\nsee [[a]] and [[Archive/a]]\n");
  vault_.write(".archive/sub/c.md", "id:C1\n[up](../a.md) [[c]]\n");
  vault_.write(".archive/pic.png", "png1");
  vault_.write(".archive/stuck/d.md", "id:D1\n[[a]]\n");
  vault_.write("Archive/a.md", "id:A2\n[[b]] [[a]]\n");
  vault_.write("Archive/pic.png", "png2");
  // Because these folders exist, merge_folder descends into them and records their files one by
  // one instead of moving each folder whole.
  fs::create_directories(root() / "Archive" / "sub");
  fs::create_directories(root() / "Archive" / "stuck");
  vault_.write("n.md",
               "id:N\n[[.archive/a]] [[a]] [[Archive/a]] [[b]] [[c]] [[stuck/d]] [[d]]\n"
               "[c](.archive/sub/c.md) ![](.archive/pic.png)\n");
  // Keyed by id and not by path, so the map can be compared directly after notes have moved.
  const auto before = link_targets(root());

  // "Archive/stuck" cannot take d.md, which therefore stays where it is.
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    ::chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
  }
  ::chmod(root().c_str(), 0777);
  ::chmod((root() / "Archive" / "stuck").c_str(), 0555);
  ::testing::internal::CaptureStderr();
  {
    testing::UnprivilegedFileAccess unprivileged;
    merge_legacy_archive(root());
  }
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ::chmod((root() / "Archive" / "stuck").c_str(), 0755);

  // Only a part is matched, since the folder "stuck" is not empty, its rmdir fails too and adds a
  // line of its own.
  EXPECT_THAT(diagnostics, HasSubstr("/.archive/stuck/d.md in .archive: "));
  EXPECT_THAT(
      list_note_paths(root()),
      ::testing::UnorderedElementsAre("n.md", "Archive/a.md", "Archive/a (1).md", "Archive/b.md",
                                      "Archive/sub/c.md", ".archive/stuck/d.md"));
  EXPECT_EQ(link_targets(root()), before);
  EXPECT_EQ(vault_.read("Archive/a.md"), "id:A2\n[[b]] [[a]]\n");
  EXPECT_EQ(vault_.read("Archive/pic.png"), "png2");
  EXPECT_EQ(vault_.read("Archive/pic (1).png"), "png1");
  // The clash name "pic (1).png" brings a space and parentheses into a Markdown target, where they
  // are percent-encoded.
  EXPECT_THAT(vault_.read("Archive/a (1).md"), HasSubstr("![](pic%20%281%29.png)"));
  EXPECT_THAT(vault_.read("n.md"), HasSubstr("![](Archive/pic%20%281%29.png)"));
  // d.md never moved, so the relocation has no entry for it and both links keep their spelling.
  EXPECT_THAT(vault_.read("n.md"), HasSubstr("[[stuck/d]] [[d]]"));
}

}  // namespace
}  // namespace velmo::vault
