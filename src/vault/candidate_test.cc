/*
 * Checks the verdicts on folders offered as vaults from two sides. Refusals by place run on fixed
 * path strings that need not exist, while the survey and the choice of a new vault's name run on
 * real trees built in scratch folders. Expected reasons and counts are exact, so a change to a
 * sentence, a limit or a threshold shows up here. Where a folder must be unreadable, the test sets
 * mode 0, drops privileges around the one call it examines and then restores the mode.
 */
#include "vault/candidate.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "testing/scratch_folder.h"
#include "testing/unprivileged.h"

namespace velmo::vault {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in Candidate's own
// namespace and not in the unnamed one below. A failed comparison then prints the verdict as JSON
// instead of raw bytes.
void PrintTo(const Candidate& candidate, std::ostream* out) { *out << candidate.to_json().dump(); }

namespace {

namespace fs = std::filesystem;
using candidate::check;
using candidate::judge;
using candidate::new_vault_path;
using candidate::refusal_among;

// These sentences are repeated word for word because a refusal's reason reaches the user
// unchanged; rewording one in the code means rewording it here.
const std::string kWholeDisk =
    "That folder holds your whole disk. Pick or create a folder just for your notes.";
const std::string kHome =
    "That's your whole home folder. Velmo would add an Inbox to it and watch everything in it. "
    "Create a folder just for your notes instead.";
const std::string kSystem =
    "That's a folder Linux or your apps rely on. Pick or create a folder just for your notes.";
const std::string kLibrary =
    "That's inside your Library folder, where apps keep their data. Pick or create a folder just "
    "for your notes.";

// Each row is judged from the path's text against a home of /home/ann. Among the pairs to keep
// apart: /home is above the home and so counts as the whole disk, while /home/annex only shares
// its first letters with /home/ann and passes.
TEST(RefusalAmongTest, RefusesTheDiskTheSystemAndLibraryButNotVolumes) {
  const fs::path home = "/home/ann";
  struct Case {
    const char* folder;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"/", kWholeDisk},
      {"/home", kWholeDisk},
      {"/usr", kSystem},
      {"/usr/local/notes", kSystem},
      {"/bin", kSystem},
      {"/sbin/x", kSystem},
      {"/lib", kSystem},
      {"/lib64/notes", kSystem},
      {"/etc/notes", kSystem},
      {"/var/lib/notes", kSystem},
      {"/tmp/x", kSystem},
      {"/opt/notes", kSystem},
      {"/dev/shm/x", kSystem},
      {"/proc/1", kSystem},
      {"/sys/kernel", kSystem},
      {"/run/user/1000/notes", kSystem},
      {"/run", kSystem},
      {"/boot/notes", kSystem},
      {"/srv/notes", kSystem},
      {"/usrx/notes", std::nullopt},  // whole components only
      {"/tmpfiles", std::nullopt},
      {"/run/media/ann/Stick", std::nullopt},
      {"/media/ann/Stick/notes", std::nullopt},
      {"/mnt/Stick", std::nullopt},
      {"/home/annex/notes", std::nullopt},
      {"/home/ann/Library", kLibrary},
      {"/home/ann/Library/Preferences", kLibrary},
      {"/home/ann/Library/CloudStorage", kLibrary},
      {"/home/ann/Library/Mobile Documents", kLibrary},
      {"/home/ann/Library/CloudStorage/SomeProvider", std::nullopt},
      {"/home/ann/Library/CloudStorage/SomeProvider/Notes", std::nullopt},
      {"/home/ann/Library/Mobile Documents/com~app/Notes", std::nullopt},
      {"/home/ann/library", std::nullopt},  // letter case counts
      {"/home/ann/Applications", kSystem},
      {"/home/ann/Applications/Notes", kSystem},
      {"/home/ann/Notes", std::nullopt},
      {"/home/ann/Documents", std::nullopt},
  };
  // The folder is streamed into the failure message, since the line number is the same for all
  // rows.
  for (const Case& c : cases) {
    EXPECT_EQ(refusal_among(c.folder, home), c.reason) << c.folder;
  }
}

TEST(RefusalAmongTest, AHomeBelowASystemFolderIsJudgedByTheHomeRules) {
  // Image-based desktops keep homes below /var.
  const fs::path home = "/var/home/ann";
  struct Case {
    const char* folder;
    std::optional<std::string> reason;
  };
  // The last rows show the precedence. /var/home is above the home, so it is the whole disk
  // although it also lies in /var; another user's /var/home/bob is outside this home and falls
  // back to the rule for /var.
  const Case cases[] = {
      {"/var/home/ann/Notes", std::nullopt},
      {"/var/home/ann/Documents/Notes", std::nullopt},
      {"/var/home/ann/Library/Preferences", kLibrary},
      {"/var/home/ann/Applications", kSystem},
      {"/var/home/ann", kHome},
      {"/var/home", kWholeDisk},
      {"/var/home/bob/Notes", kSystem},
      {"/var/lib/notes", kSystem},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal_among(c.folder, home), c.reason) << c.folder;
  }
}

TEST(RefusalAmongTest, TheHomeFolderItselfUnlessAlreadyAVault) {
  testing::ScratchFolder scratch;
  // One level below the scratch folder, so that the scratch folder itself can stand for a folder
  // above the home.
  const fs::path home = scratch.path() / "ann";
  fs::create_directories(home);
  EXPECT_EQ(refusal_among(home, home), kHome);
  EXPECT_EQ(check(home, home), Candidate::refused(kHome));
  EXPECT_EQ(refusal_among(scratch.path(), home), kWholeDisk);

  // The marker alone lifts the refusal of the home folder, and check() then goes on to report a
  // vault. The folders above it stay outside this exception.
  fs::create_directory(home / ".velmo");
  EXPECT_EQ(refusal_among(home, home), std::nullopt);
  EXPECT_EQ(check(home, home), Candidate::vault());
}

// The fixture's folders lie wherever the build tree does (possibly under a
// system folder such as /tmp), so these tests judge past the place refusals,
// which RefusalAmongTest covers with fixed paths.
class CandidateCheckTest : public ::testing::Test {
 protected:
  // The place is a parameter so that a derived fixture can put the same folders where an
  // unprivileged user reaches them.
  explicit CandidateCheckTest(testing::ScratchPlace place = testing::ScratchPlace::kBuildTree)
      : scratch_(place) {}

  // `n` empty files named "<prefix><i><suffix>" in `folder`.
  void fill(const fs::path& folder, int n, std::string_view prefix, std::string_view suffix) {
    fs::create_directories(folder);
    for (int i = 0; i < n; ++i) {
      // The write helper takes names relative to the scratch root, while callers of fill pass full
      // paths.
      scratch_.write(fs::relative(folder, scratch_.path()).string() + "/" +
                         fmt::format("{}{}{}", prefix, i, suffix),
                     "");
    }
  }
  // The names run from d0 to d(n-1); the boundary test relies on d0 being there.
  void subfolders(const fs::path& folder, int n) {
    for (int i = 0; i < n; ++i) fs::create_directories(folder / fmt::format("d{}", i));
  }
  Candidate broad(std::uint64_t folders, std::uint64_t files, std::uint64_t notes, bool capped) {
    return Candidate::broad({.folders = folders, .files = files, .notes = notes, .capped = capped});
  }

  // Must be declared before home_, whose initializer asks it for its path: members are initialized
  // in declaration order. The home folder is only a path until a test creates something in it.
  testing::ScratchFolder scratch_;
  const fs::path home_ = scratch_.path() / "home";
  const Candidate fine_ = Candidate::fine();
};

// The fixture in a folder that a test dropping its privileges can reach.
class UnprivilegedCandidateCheckTest : public CandidateCheckTest {
 protected:
  UnprivilegedCandidateCheckTest() : CandidateCheckTest(testing::ScratchPlace::kOpenToOthers) {}
};

TEST_F(CandidateCheckTest, BroadAndFineAtTheBoundary) {
  const fs::path dir = scratch_.path() / "notes";
  // 250 folders and 50 other files make 300. Four times 74 notes is 296, which is less, so the
  // folder is broad; one more note brings the product to 300 and tips the verdict.
  subfolders(dir, 250);
  fill(dir, 50, "f", ".txt");
  fill(dir, 74, "n", ".md");
  EXPECT_EQ(judge(dir, home_), broad(250, 50, 74, false));  // 296 < 300
  // The extra note lies one level down, so this also shows that notes in sub-folders count towards
  // the balance.
  fill(dir / "d0", 1, "extra", ".md");
  EXPECT_EQ(judge(dir, home_), fine_);  // 75 notes: 300 is not less than 300

  // 200 folders and 99 files come to 299, one short of the 300 above. With no notes to offset
  // them, it is the lower bound alone that makes this folder fine.
  const fs::path few = scratch_.path() / "few";
  subfolders(few, 200);
  fill(few, 99, "f", ".png");
  EXPECT_EQ(judge(few, home_), fine_);  // 299 folders and files, no notes
}

TEST_F(CandidateCheckTest, CountsVisibleEntriesOnlyAndCapsTheSurvey) {
  // Broad by its place, so that the counts show. The folder itself is listed
  // first whatever its order: 1,501 entries seen, then the first 499 of "sub".
  const fs::path dir = home_ / "Documents";
  // The 1,501 entries are these 1,400 files, the 99 hidden notes, ".git" and "sub". Hidden entries
  // use up the limit without being counted, and the 50 objects are never reached because a hidden
  // folder is not entered.
  fill(dir, 1400, "f", ".txt");
  fill(dir, 99, ".hidden", ".md");
  fill(dir / ".git", 50, "object", "");
  // More notes than the 499 places left, and all alike, so the limit falls inside this folder and
  // the count is the same in whatever order they are listed.
  fill(dir / "sub", 600, "n", ".md");
  EXPECT_EQ(judge(dir, home_), broad(1, 1400, 499, true));

  // Capitals are not the note extension; a link is not followed.
  const fs::path desk = home_ / "Desktop";
  fill(desk, 2, "n", ".MD");
  fill(desk, 1, "n", ".md");
  // The link counts as one file, which with the two ".MD" files makes 3. Following it would add
  // the 1,400 files of Documents.
  fs::create_directory_symlink(dir, desk / "link");
  fill(desk / ".hidden", 400, "x", ".txt");
  EXPECT_EQ(judge(desk, home_), broad(0, 3, 1, false));
}

TEST_F(CandidateCheckTest, BroadByPlaceWhateverItHolds) {
  fs::create_directories(home_ / "Documents" / "Notes");
  fs::create_directories(home_ / "Desktop");
  fill(home_ / "Downloads", 3, "n", ".md");
  fs::create_directories(home_ / "Library" / "CloudStorage" / "SomeProvider" / "Notes");
  fs::create_directories(home_ / "Music");

  // Only the named folder itself is broad by its place. The same rule must not reach the folders
  // inside it, as the checks on "Notes" below show.
  EXPECT_EQ(judge(home_ / "Documents", home_), broad(1, 0, 0, false));
  EXPECT_EQ(judge(home_ / "Desktop", home_), broad(0, 0, 0, false));
  EXPECT_EQ(judge(home_ / "Downloads", home_), broad(0, 0, 3, false));
  EXPECT_EQ(judge(home_ / "Library" / "CloudStorage" / "SomeProvider", home_),
            broad(1, 0, 0, false));
  EXPECT_EQ(judge(home_ / "Library" / "CloudStorage" / "SomeProvider" / "Notes", home_), fine_);
  EXPECT_EQ(judge(home_ / "Documents" / "Notes", home_), fine_);
  EXPECT_EQ(judge(home_ / "Music", home_), fine_);

  // Volumes' top folders; these are not on this machine, so nothing is counted.
  EXPECT_EQ(judge("/media/ann/Stick", home_), broad(0, 0, 0, false));
  EXPECT_EQ(judge("/run/media/ann/Stick", home_), broad(0, 0, 0, false));
  EXPECT_EQ(judge("/mnt/Stick", home_), broad(0, 0, 0, false));
  // A volume is broad only at its top: one level below it, as here, or one level above it, as in
  // the next line, the survey decides and finds nothing.
  EXPECT_EQ(judge("/mnt/Stick/notes", home_), fine_);
  EXPECT_EQ(judge("/media/ann", home_), fine_);
}

TEST_F(UnprivilegedCandidateCheckTest, VaultMarkersAndUnreadableFolders) {
  const fs::path old_vault = scratch_.path() / "old";
  fs::create_directories(old_vault / ".tarvo");
  EXPECT_EQ(judge(old_vault, home_), Candidate::vault());

  const fs::path shut = scratch_.path() / "shut";
  // 400 folders without a note would be broad if they were counted, so a fine verdict proves that
  // the unreadable folder was taken as empty.
  subfolders(shut, 400);
  ::chmod(scratch_.path().c_str(), 0755);
  ::chmod(shut.c_str(), 0);
  // Starts as a verdict other than the expected one, so the test cannot pass on the initial value.
  Candidate verdict = Candidate::vault();
  {
    // Root reads a folder of mode 0 regardless, which would turn the verdict into broad. The
    // scratch folder was opened to 0755 so that the path to "shut" can still be followed.
    testing::UnprivilegedFileAccess unprivileged;
    verdict = judge(shut, home_);
  }
  ::chmod(shut.c_str(), 0755);
  EXPECT_EQ(verdict, fine_);
}

// The dumped text is compared, so the order of the keys is checked along with their values.
TEST(CandidateTest, JsonForms) {
  EXPECT_EQ(Candidate::vault().to_json().dump(), R"({"kind":"vault"})");
  EXPECT_EQ(Candidate::fine().to_json().dump(), R"({"kind":"fine"})");
  EXPECT_EQ(Candidate::refused("No.").to_json().dump(), R"({"kind":"refused","reason":"No."})");
  const Candidate broad =
      Candidate::broad({.folders = 3, .files = 400, .notes = 2, .capped = true});
  EXPECT_EQ(broad.to_json().dump(),
            R"({"kind":"broad","folders":3,"files":400,"notes":2,"capped":true})");
}

// The steps build on one another in the same parent folder; each search starts again from the
// plain name.
TEST(NewVaultPathTest, TakesTheFirstUsableName) {
  testing::ScratchFolder parent;
  const fs::path p = parent.path();
  EXPECT_EQ(new_vault_path(p), p / "Velmo");  // nothing there

  fs::create_directory(p / "Velmo");
  parent.write("Velmo/.DS_Store", "x");
  EXPECT_EQ(new_vault_path(p), p / "Velmo");  // only hidden entries

  // One visible entry is enough to make "Velmo" taken, and numbering starts at 2.
  parent.write("Velmo/todo.txt", "x");
  EXPECT_EQ(new_vault_path(p), p / "Velmo 2");

  // Both next names are passed over, one for being a file and the other for holding a visible
  // folder.
  parent.write("Velmo 2", "a file");
  fs::create_directories(p / "Velmo 3" / "stuff");
  EXPECT_EQ(new_vault_path(p), p / "Velmo 4");

  // The marker outweighs the visible "stuff" beside it, so the search now stops at 3 before it
  // gets to the free 4.
  fs::create_directory(p / "Velmo 3" / ".velmo");
  EXPECT_EQ(new_vault_path(p), p / "Velmo 3");  // an earlier vault is taken over
}

// A failed listing must not be mistaken for an empty folder, or a new vault would be placed among
// contents nobody has seen.
TEST(NewVaultPathTest, AFolderThatCannotBeListedIsNotUsable) {
  testing::ScratchFolder parent(testing::ScratchPlace::kOpenToOthers);
  const fs::path velmo = parent.path() / "Velmo";
  fs::create_directory(velmo);
  ::chmod(parent.path().c_str(), 0755);
  ::chmod(velmo.c_str(), 0);
  fs::path chosen;
  {
    testing::UnprivilegedFileAccess unprivileged;
    chosen = new_vault_path(parent.path());
  }
  ::chmod(velmo.c_str(), 0755);
  EXPECT_EQ(chosen, parent.path() / "Velmo 2");
}

}  // namespace
}  // namespace velmo::vault
