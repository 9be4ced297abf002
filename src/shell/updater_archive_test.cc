/*
 * Exercises version checking and unpacking on tar.gz archives built from lists of entries. The
 * version tests pass an archive with an announced and a running version to check_bundle_version
 * and compare the exact text that error_text makes of the result. The unpacking tests extract into
 * an empty folder inside a scratch folder, then look at the disk both in that folder and beside
 * it, since an entry that escaped would show up there. Each test builds its own archives and
 * folders, so their order doesn't matter.
 */
#include "shell/updater_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shell/updater_test_support.h"
#include "testing/scratch_folder.h"

namespace velmo::shell::updater {
namespace {

namespace fs = std::filesystem;
using testing::bundle_entries;
using testing::info_plist;
using testing::make_tar_gz;
using testing::TarEntry;
using Kind = TarEntry::Kind;

// Folds both results into one string so that a table row can state either. "accepted" can't be
// taken for a failure, since the failures expected here start with "Generic error: ".
std::string error_text(const Result<void>& result) {
  return result ? "accepted" : result.error().message();
}

TEST(UpdaterArchiveTest, TheFirstInformationFileDecidesTheVersion) {
  const std::string v130 = info_plist("1.3.0");
  // Holds a string under a different key, so a reader that took the first string it met would
  // report "Velmo" instead of no version.
  const std::string no_key = "<plist><dict><key>CFBundleName</key><string>Velmo</string></dict>";
  struct Case {
    std::string name;
    std::vector<TarEntry> entries;
    std::string announced;
    std::string running;
    std::string outcome;
  };
  // Each refusal row leaves one reason to refuse. The archive with 1.4.0 is newer than the running
  // 1.2.0, so only the mismatch with the announced 1.3.0 can stop it. In the two "isn't newer"
  // rows the announced and contained versions agree, so only the comparison with the running one
  // can.
  const Case cases[] = {
      {"accepted",
       {{.path = "Velmo.app/Contents/Info.plist", .content = v130}},
       "1.3.0",
       "1.2.0",
       "accepted"},
      {"announced as another version",
       {{.path = "Velmo.app/Contents/Info.plist", .content = info_plist("1.4.0")}},
       "1.3.0",
       "1.2.0",
       "Generic error: Update refused: it was announced as 1.3.0 but contains 1.4.0"},
      {"not newer",
       {{.path = "Velmo.app/Contents/Info.plist", .content = info_plist("1.2.3")}},
       "1.2.3",
       "1.2.3",
       "Generic error: Update refused: 1.2.3 isn't newer than 1.2.3"},
      {"a pre-release is not newer than its release",
       {{.path = "Velmo.app/Contents/Info.plist", .content = info_plist("1.2.3-rc")}},
       "1.2.3-rc",
       "1.2.3",
       "Generic error: Update refused: 1.2.3-rc isn't newer than 1.2.3"},
      {"first file lacks the key though a later one has it",
       {{.path = "Velmo.app/Contents/Info.plist", .content = no_key},
        {.path = "Other.app/Contents/Info.plist", .content = v130}},
       "1.3.0",
       "1.2.0",
       "Generic error: Update failed: the bundle has no version"},
      {"one folder deeper",
       {{.path = "release/Velmo.app/Contents/Info.plist", .content = v130}},
       "1.3.0",
       "1.2.0",
       "Generic error: Update failed: the bundle has no version"},
      {"entries before the match are skipped",
       {{.path = "Velmo.app/Contents/MacOS/velmo", .content = "binary"},
        {.path = "Velmo.app/Resources/Info.plist", .content = info_plist("9.9.9")},
        {.path = "Velmo.app/Contents/Info.plist", .content = v130}},
       "1.3.0",
       "1.2.0",
       "accepted"},
      {"blanks inside the string are trimmed",
       {{.path = "Velmo.app/Contents/Info.plist",
         .content = "<key>CFBundleShortVersionString</key>\n\t<string> 1.3.0\n</string>"}},
       "1.3.0",
       "1.2.0",
       "accepted"},
      {"no closing tag",
       {{.path = "Velmo.app/Contents/Info.plist",
         .content = "<key>CFBundleShortVersionString</key><string>1.3.0"}},
       "1.3.0",
       "1.2.0",
       "Generic error: Update failed: the bundle has no version"},
      {"not UTF-8",
       {{.path = "Velmo.app/Contents/Info.plist", .content = info_plist("1.3.0") + "\xff"}},
       "1.3.0",
       "1.2.0",
       "Generic error: Update failed: the bundle has no version"},
      {"no information file",
       {{.path = "Velmo.app/Contents/MacOS/velmo", .content = "x"}},
       "1.3.0",
       "1.2.0",
       "Generic error: Update failed: the bundle has no version"},
  };
  for (const Case& c : cases) {
    // The archive is a temporary that lives until the end of this full expression, so the view
    // passed to check_bundle_version stays valid for the whole call.
    EXPECT_EQ(error_text(check_bundle_version(make_tar_gz(c.entries), c.announced, c.running)),
              c.outcome)
        << c.name;
  }
}

TEST(UpdaterArchiveTest, BytesThatAreNoTarGzHaveNoVersion) {
  const std::string archive = make_tar_gz(bundle_entries("1.3.0", "x"));
  const std::string plist = info_plist("1.3.0");
  // Four ways to be unreadable: nothing, no gzip at all, a gzip stream cut off after 40 bytes, and
  // a bare information file. The last holds exactly the announced version, so it would be accepted
  // if the raw bytes were searched without being unpacked. The views point into the two named
  // strings above, which must outlive the loop.
  for (std::string_view bytes :
       {std::string_view(), std::string_view("plain text"), std::string_view(archive).substr(0, 40),
        std::string_view(plist)}) {
    EXPECT_EQ(error_text(check_bundle_version(bytes, "1.3.0", "1.2.0")),
              "Generic error: Update failed: the bundle has no version");
  }
}

TEST(UpdaterArchiveTest, UnpacksOnlyTheBundleKeepingModesWithoutSetIdOrSharedWrite) {
  velmo::testing::ScratchFolder scratch;
  const fs::path into = scratch.path() / "new";
  fs::create_directory(into);
  auto entries = bundle_entries("1.3.0", "new binary");
  entries.push_back({.path = "README.txt", .content = "outside the bundle"});
  // 06777 is both set-id bits (06000) plus 0777. Dropping the set-id bits and group and world
  // write (022) leaves 0755, the value checked below.
  entries.push_back({.path = "Velmo.app/Contents/Resources/tool", .content = "t", .mode = 06777});
  // A hard link names its target by the path in the archive, "Velmo.app/" included, although the
  // file itself lands without that folder. The unpacker has to translate both paths, and the
  // target's entry comes first so that there is a file to link to.
  entries.push_back({.path = "Velmo.app/Contents/Resources/same",
                     .kind = Kind::kHardlink,
                     .link = "Velmo.app/Contents/Resources/tool"});

  ASSERT_TRUE(unpack_bundle(make_tar_gz(entries), "Velmo.app", into).has_value());
  // The bundle's own folder name is dropped: "Velmo.app/Contents/MacOS/velmo" becomes
  // "new/Contents/MacOS/velmo".
  EXPECT_EQ(scratch.read("new/Contents/MacOS/velmo"), "new binary");
  EXPECT_EQ(scratch.read("new/Contents/Info.plist"), info_plist("1.3.0"));
  // read_symlink returns the stored text, so this checks that the link was kept as a relative link
  // and not replaced by its target.
  EXPECT_EQ(fs::read_symlink(into / "Contents/Resources/current"), "../MacOS/velmo");
  EXPECT_FALSE(fs::exists(into / "README.txt"));
  EXPECT_FALSE(fs::exists(scratch.path() / "README.txt"));
  struct stat info {};
  ASSERT_EQ(::stat((into / "Contents/MacOS/velmo").c_str(), &info), 0);
  // The mask 07777 covers the set-id and sticky bits as well as the permissions, so a surviving
  // set-id bit would fail the comparison.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((into / "Contents/Resources/tool").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // Two names share one file, "tool" and "same"; unpacking the link as a copy would leave the
  // count at 1.
  EXPECT_EQ(info.st_nlink, 2u);
}

TEST(UpdaterArchiveTest, RefusesEntriesThatReachOutOfTheBundle) {
  struct Case {
    std::string name;
    TarEntry entry;
  };
  // Links are judged from the folder that holds them. "../../x" in Contents climbs to Velmo.app
  // and then out of it. "Contents/../../x" doesn't begin with "..", but goes down one level and up
  // two, so its whole path has to be followed.
  const Case cases[] = {
      {"dot-dot", {.path = "Velmo.app/../x", .content = "x"}},
      {"dot-dot at the end", {.path = "Velmo.app/Contents/..", .kind = Kind::kFolder}},
      {"absolute", {.path = "/etc/x", .content = "x"}},
      {"absolute link", {.path = "Velmo.app/l", .kind = Kind::kSymlink, .link = "/etc/passwd"}},
      {"link climbing out",
       {.path = "Velmo.app/Contents/l", .kind = Kind::kSymlink, .link = "../../x"}},
      {"link climbing after descending",
       {.path = "Velmo.app/l", .kind = Kind::kSymlink, .link = "Contents/../../x"}},
      {"the bundle as a link", {.path = "Velmo.app", .kind = Kind::kSymlink, .link = "."}},
      {"hard link out", {.path = "Velmo.app/h", .kind = Kind::kHardlink, .link = "../x"}},
      {"hard link to another folder",
       {.path = "Velmo.app/h", .kind = Kind::kHardlink, .link = "Other.app/x"}},
  };
  for (const Case& c : cases) {
    velmo::testing::ScratchFolder scratch;
    // The target sits two levels down so that escapes stay observable: climbing one level out of
    // "new" lands in "box", climbing two lands in the scratch folder itself.
    const fs::path into = scratch.path() / "box" / "new";
    fs::create_directories(into);
    auto entries = bundle_entries("1.3.0", "x");
    entries.push_back(c.entry);
    // For the rows that make "Velmo.app/l" a link, this entry would be written through it if the
    // link had been let in.
    entries.push_back({.path = "Velmo.app/l/escaped", .content = "x"});
    // A refused archive may leave "new" partly written, so only the places outside it are checked
    // for stray files.
    EXPECT_FALSE(unpack_bundle(make_tar_gz(entries), "Velmo.app", into).has_value()) << c.name;
    EXPECT_FALSE(fs::exists(scratch.path() / "box" / "x")) << c.name;
    EXPECT_FALSE(fs::exists(scratch.path() / "x")) << c.name;
  }
}

TEST(UpdaterArchiveTest, NothingIsWrittenThroughALinkInsideTheBundle) {
  velmo::testing::ScratchFolder scratch;
  const fs::path into = scratch.path() / "new";
  fs::create_directory(into);
  auto entries = bundle_entries("1.3.0", "x");
  // From Contents, ".." is the bundle's own top folder, so this link doesn't lead out of the
  // bundle. The refusal has to come from the next entry, which uses the link as a folder and would
  // otherwise land at "planted" in the top folder.
  entries.push_back({.path = "Velmo.app/Contents/up", .kind = Kind::kSymlink, .link = ".."});
  entries.push_back({.path = "Velmo.app/Contents/up/planted", .content = "through a link"});
  EXPECT_FALSE(unpack_bundle(make_tar_gz(entries), "Velmo.app", into).has_value());
  EXPECT_FALSE(fs::exists(into / "planted"));
}

}  // namespace
}  // namespace velmo::shell::updater
