/*
 * Exercises opening a folder as a vault against real directories, comparing both the returned
 * result and what is left on disk. Tests that need the vault's info go through
 * open_like_the_command, which chains Vault::open, ensure_agents_md and get_info; the others call
 * Vault::open alone. Each opening test builds its tree in a ScratchFolder, opens it, then inspects
 * the tree with is_dir, snapshot or direct reads. The final test touches no disk and pins the JSON
 * text of VaultInfo and IndexNotice.
 */
#include "vault/vault.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <latch>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testing/scratch_folder.h"
#include "testing/unprivileged.h"
#include "vault/agents.h"
#include "vault/vault_state.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Everything below `root`: each entry's type, size, modification time and,
// for files, content. Equal snapshots: nothing was written.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keyed by relative path and sorted, so two snapshots compare equal whatever order the directory
  // iterator delivers entries in.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st;
    ::lstat(entry.path().c_str(), &st);
    std::string& line = out[entry.path().lexically_relative(root).string()];
    // The mode holds permission bits as well as the type, so a chmod shows up too. The nanosecond
    // time exposes a file rewritten with identical bytes, which a content comparison would miss.
    line = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) line += " " + testing::read_file(entry.path());
  }
  return out;
}

// Uses lstat, so a symbolic link to a directory counts as false, as does a missing path.
bool is_dir(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What the open_vault command does with the vault layer.
Result<VaultInfo> open_like_the_command(const fs::path& path) {
  auto vault = Vault::open(path);
  // A refused opening returns before ensure_agents_md runs, so that step never touches a folder
  // that did not open.
  if (!vault) return std::unexpected(vault.error());
  ensure_agents_md(vault->root());
  return vault->get_info();
}

TEST(VaultOpenTest, AFreshFolderBecomesAVaultOnceAndAgainChangesNothing) {
  testing::ScratchFolder scratch;
  const fs::path folder = scratch.path() / "notes";
  fs::create_directory(folder);
  // The first opening goes through this link plus a trailing ".", yet the reported path must be
  // the real folder with both resolved away.
  fs::create_directory_symlink(folder, scratch.path() / "link");

  auto info = open_like_the_command(scratch.path() / "link" / ".");
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_EQ(info->path, folder.string());
  EXPECT_TRUE(is_dir(folder / ".velmo"));
  EXPECT_TRUE(is_dir(folder / "Inbox"));
  EXPECT_TRUE(is_dir(folder / "Archive"));
  EXPECT_EQ(testing::read_file(folder / "AGENTS.md"), builtin_agents_md());
  const VaultState state = read_vault_state(folder);
  EXPECT_TRUE(state.agents_md_seeded);
  EXPECT_TRUE(state.archive_visible);
  const nlohmann::ordered_json json = info->to_json();
  EXPECT_FALSE(json.contains("indexNotice"));
  EXPECT_EQ(json["noteCount"], 0);
  // ordered_json keeps insertion order, so begin() is the first key written. A plain
  // nlohmann::json sorts its keys and would put "folders" first.
  EXPECT_EQ(json.begin().key(), "path");

  // Taken after the first opening has created everything. The second opening uses the direct path
  // and must not even refresh a modification time.
  const auto before = snapshot(folder);
  auto again = open_like_the_command(folder);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(snapshot(folder), before);
}

TEST(VaultOpenTest, NotesAreCountedAtEveryDepth) {
  testing::ScratchFolder vault;
  vault.write("Inbox/a.md", "a");
  vault.write("Work/b.md", "b");
  vault.write("Work/deep/c.md", "c");
  vault.write("Work/deep/d.txt", "d");
  vault.write("top.md", "t");
  auto info = open_like_the_command(vault.path());
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_EQ(info->note_count, 3u);  // notes in folders; the root is no folder of the tree
}

TEST(VaultOpenTest, OpeningsOfAFreshFolderAtOnceAllSucceed) {
  // Each opening finds the side folder and the system folders missing and
  // makes them; whichever comes second finds them made, which is success.
  constexpr int kRounds = 40;
  // Also the latch count: every thread must arrive before any is released, so starting fewer
  // threads than this would hang the test.
  constexpr int kOpenings = 4;
  for (int round = 0; round < kRounds; ++round) {
    // A new folder per round, because the race exists only while the folders are still missing.
    testing::ScratchFolder vault;
    std::latch start(kOpenings);
    // Sized up front so that each thread writes its own element, with no lock and no reallocation.
    std::vector<std::string> outcomes(kOpenings);
    {
      // The enclosing block matters: the jthread destructors join at its end, so outcomes is read
      // only after every thread has finished.
      std::vector<std::jthread> openings;
      for (int i = 0; i < kOpenings; ++i) {
        // The index is captured by value because the loop changes i while earlier threads still
        // run.
        openings.emplace_back([&, i] {
          start.arrive_and_wait();
          auto opened = Vault::open(vault.path());
          outcomes[i] = opened ? "ok" : opened.error().message();
        });
      }
    }
    for (const std::string& outcome : outcomes) ASSERT_EQ(outcome, "ok") << "round " << round;
    for (const char* folder : {".velmo", "Inbox", "Archive"}) {
      EXPECT_TRUE(is_dir(vault.path() / folder)) << folder;
    }
  }
}

TEST(VaultOpenTest, APreparedVaultOpensReadOnlyButAFreshFolderDoesNot) {
  testing::ScratchFolder scratch(testing::ScratchPlace::kOpenToOthers);
  ::chmod(scratch.path().c_str(), 0755);
  // A vault of an older version: everything in place, no flags yet.
  const fs::path prepared = scratch.path() / "prepared";
  // The subfolders are made before the root drops to 0555, which forbids new entries in it. With
  // .velmo at 0777, state can still be written while AGENTS.md cannot be created.
  fs::create_directories(prepared / ".velmo");
  fs::create_directories(prepared / "Inbox");
  fs::create_directories(prepared / "Archive");
  ::chmod((prepared / ".velmo").c_str(), 0777);
  ::chmod(prepared.c_str(), 0555);
  const fs::path fresh = scratch.path() / "fresh";
  fs::create_directories(fresh);
  ::chmod(fresh.c_str(), 0555);

  // Both results outlive the unprivileged block below. Starting as errors, they cannot pass for a
  // successful opening if the assignment is never reached.
  Result<VaultInfo> opened = std::unexpected(AppError::generic("not run"));
  Result<Vault> refused = std::unexpected(AppError::generic("not run"));
  ::testing::internal::CaptureStderr();
  {
    // Root bypasses permission bits, so without this the 0555 folders would not stop a test run as
    // root. The block ends the restriction before the checks.
    testing::UnprivilegedFileAccess unprivileged;
    opened = open_like_the_command(prepared);
    refused = Vault::open(fresh);
  }
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ::chmod(prepared.c_str(), 0755);

  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  // An exact match, so this failed write must be the only thing reported. The opening itself still
  // succeeds.
  EXPECT_EQ(diagnostics, "[vault] couldn't write AGENTS.md: Permission denied (os error 13)\n");
  // The flag follows the file, not the attempt: nothing was written, so it stays false.
  EXPECT_FALSE(read_vault_state(prepared).agents_md_seeded);
  EXPECT_TRUE(read_vault_state(prepared).archive_visible);

  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "IO_ERROR");
  EXPECT_EQ(refused.error().message(), "IO error: Permission denied (os error 13)");
  EXPECT_TRUE(fs::is_empty(fresh));
}

TEST(VaultOpenTest, RefusalsAndFailures) {
  testing::ScratchFolder scratch;
  const fs::path linked = scratch.path() / "linked";
  fs::create_directories(linked);
  fs::create_directories(scratch.path() / "elsewhere");
  // The link's target is a real, usable directory, so the refusal is about the link itself. The
  // message names it relative to the vault root.
  fs::create_directory_symlink(scratch.path() / "elsewhere", linked / ".velmo");
  auto opened = Vault::open(linked);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code(), "INVALID_PATH");
  EXPECT_EQ(opened.error().message(),
            "Invalid path: symbolic links are not supported in vault paths: .velmo");

  const fs::path inbox_link = scratch.path() / "inbox_link";
  fs::create_directories(inbox_link);
  fs::create_directory_symlink(scratch.path() / "elsewhere", inbox_link / "Inbox");
  opened = Vault::open(inbox_link);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code(), "INVALID_PATH");
  // Archive is absent because the opening stops at the refused Inbox instead of carrying on with
  // the remaining folders.
  EXPECT_FALSE(fs::exists(inbox_link / "Archive"));

  opened = Vault::open(scratch.path() / "missing/../x");
  ASSERT_FALSE(opened.has_value());
  // The message repeats the path as the caller gave it, with "missing/.." not collapsed.
  EXPECT_EQ(opened.error().message(),
            "Vault not found at path: " + (scratch.path() / "missing/../x").string());

  scratch.write("file.md", "not a folder");
  opened = Vault::open(scratch.path() / "file.md");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code(), "IO_ERROR");

  // A side folder that is a file is accepted; side-file updates then fail
  // on their own.
  const fs::path odd = scratch.path() / "odd";
  scratch.write("odd/.velmo", "");
  ::testing::internal::CaptureStderr();
  opened = Vault::open(odd);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_TRUE(is_dir(odd / "Inbox"));
}

TEST(VaultOpenTest, TakesOverTheLegacySideFolderAndClearsLegacyDerivedData) {
  testing::ScratchFolder vault;
  vault.write(".tarvo/folder_colors.json", "{}");
  vault.write(".tarvo/db.sqlite", "old database");
  vault.write(".tarvo/db.sqlite-wal", "wal");
  vault.write(".tarvo/skelvan/meta.json", "{}");
  auto opened = Vault::open(vault.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_FALSE(fs::exists(vault.path() / ".tarvo"));
  // Settings survive the move to the new side folder, while the database, its write-ahead log and
  // the skelvan folder do not.
  EXPECT_EQ(vault.read(".velmo/folder_colors.json"), "{}");
  EXPECT_FALSE(fs::exists(vault.path() / ".velmo/db.sqlite"));
  EXPECT_FALSE(fs::exists(vault.path() / ".velmo/db.sqlite-wal"));
  EXPECT_FALSE(fs::exists(vault.path() / ".velmo/skelvan"));

  // With both present the legacy folder is left alone; a link named like
  // the old index goes, its target stays.
  testing::ScratchFolder both;
  both.write(".tarvo/keep", "k");
  both.write(".velmo/vault_state.json", "{}");
  both.write("index/meta.json", "{}");
  fs::create_directory_symlink(both.path() / "index", both.path() / ".velmo" / "skelvan");
  opened = Vault::open(both.path());
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(both.read(".tarvo/keep"), "k");
  struct stat st;
  // lstat looks at the link itself. fs::exists follows links and would also report false for a
  // link left dangling.
  EXPECT_NE(::lstat((both.path() / ".velmo/skelvan").c_str(), &st), 0);
  EXPECT_EQ(both.read("index/meta.json"), "{}");
}

TEST(VaultOpenTest, SweepsStaleTemporariesAndPreparesTheArchive) {
  testing::ScratchFolder vault;
  const fs::path stale = vault.write("Work/.a.md.1-0.velmo-tmp", "old");
  const fs::path recent = vault.write("Work/.b.md.1-1.velmo-tmp", "new");
  // The second entry is the modification time, here 1000 seconds after the 1970 epoch. Both
  // temporaries have the same kind of name, so only age separates the one swept from the one kept.
  const struct timespec times[2] = {{.tv_sec = 1000, .tv_nsec = 0}, {.tv_sec = 1000, .tv_nsec = 0}};
  ::utimensat(AT_FDCWD, stale.c_str(), times, 0);
  vault.write("Archive/x.md", "# X\n");

  auto info = open_like_the_command(vault.path());
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(recent));
  // An Archive that already holds notes before the first opening is set aside under a new name
  // with its content intact, and an empty one takes its place.
  EXPECT_EQ(vault.read("Archive (old)/x.md"), "# X\n");
  EXPECT_TRUE(is_dir(vault.path() / "Archive"));
  EXPECT_TRUE(fs::is_empty(vault.path() / "Archive"));
}

TEST(VaultInfoTest, JsonFormsAndTheNoticeReadBack) {
  VaultInfo info;
  info.path = "/v";
  info.note_count = 2;
  // Comparing the dumped text pins key order as well as values, and shows that an unset notice
  // leaves its key out entirely.
  EXPECT_EQ(info.to_json().dump(), R"({"path":"/v","noteCount":2,"folders":[]})");
  info.index_notice = IndexNotice::off("disk full");
  EXPECT_EQ(info.to_json().dump(), R"({"path":"/v","noteCount":2,"folders":[],)"
                                   R"("indexNotice":{"kind":"off","reason":"disk full"}})");
  EXPECT_EQ(IndexNotice::rebuilt().to_json().dump(), R"({"kind":"rebuilt"})");

  for (const IndexNotice& notice : {IndexNotice::rebuilt(), IndexNotice::off("why")}) {
    auto back = IndexNotice::parse(notice.to_json().dump());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, notice);
  }
  // After the first, the inputs are valid JSON of the wrong shape: an array, an unknown kind,
  // "off" without its reason, and a kind that is not a string. Each must come back as an error
  // value.
  for (const char* bad : {"", "[]", R"({"kind":"gone"})", R"({"kind":"off"})", R"({"kind":1})"}) {
    auto back = IndexNotice::parse(bad);
    ASSERT_FALSE(back.has_value()) << bad;
    EXPECT_EQ(back.error().code(), "SERIALIZATION_ERROR");
  }
}

}  // namespace
}  // namespace velmo::vault
