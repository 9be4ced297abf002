/*
 * Checks the bundle lookup on plain path strings, then the write test and the install location on
 * real folders with chosen modes. Cases that expect a refusal because of mode bits run inside an
 * UnprivilegedFileAccess scope, since root passes write checks whatever the bits say. Modes are
 * changed before those scopes open and restored after they close.
 */
#include "shell/updater_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/scratch_folder.h"
#include "testing/unprivileged.h"

namespace velmo::shell::updater {
namespace {

namespace fs = std::filesystem;
using velmo::testing::ScratchFolder;
using velmo::testing::ScratchPlace;
using velmo::testing::UnprivilegedFileAccess;

TEST(UpdaterLocationTest, TheBundleIsThreeFoldersUpAndNamedDotApp) {
  struct Case {
    std::string_view executable;
    std::optional<fs::path> bundle;
  };
  // The comparison is exact and looks only at the last extension, so ".APP" and ".app.old" both
  // yield none. At the root, parent_path() returns "/" again, which has no extension.
  const Case cases[] = {
      {"/opt/Velmo.app/Contents/MacOS/velmo", "/opt/Velmo.app"},
      {"/Velmo.app/Contents/MacOS/velmo", "/Velmo.app"},
      {"/home/a/Applications/My Notes.app/x/y/velmo", "/home/a/Applications/My Notes.app"},
      {"/opt/Velmo.APP/Contents/MacOS/velmo", std::nullopt},
      {"/opt/Velmo.app.old/Contents/MacOS/velmo", std::nullopt},
      {"/opt/Velmo.app/Contents/velmo", std::nullopt},  // two levels: "/opt"
      {"/Velmo.app/MacOS/velmo", std::nullopt},         // three levels reach "/"
      {"/work/build/dev/src/shell/velmo", std::nullopt},
      {"velmo", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bundle_of(c.executable), c.bundle) << c.executable;
  }
}

TEST(UpdaterLocationTest, TheWriteTestAnswersForTheRunningUserAndRefusesNul) {
  ScratchFolder scratch(ScratchPlace::kOpenToOthers);
  const fs::path locked = scratch.path() / "locked";
  fs::create_directory(locked);
  ::chmod(locked.c_str(), 0555);

  // Comparing an expected with a bool also requires that it holds a value, so an error would fail
  // both this line and the next.
  EXPECT_EQ(writable(scratch.path()), true);
  // A missing path gives ENOENT, which counts as "not writable" and not as an error.
  EXPECT_EQ(writable(scratch.path() / "missing"), false);
  // The explicit length 6 keeps the NUL and the "x" after it; without it the string would end at
  // "/tmp".
  EXPECT_FALSE(writable(fs::path(std::string("/tmp\0x", 6))).has_value());
  {
    UnprivilegedFileAccess unprivileged;
    EXPECT_EQ(writable(locked), false);
  }
  ::chmod(locked.c_str(), 0755);
}

TEST(UpdaterLocationTest, LocationsFollowTheBundleAndItsFolder) {
  ScratchFolder scratch(ScratchPlace::kOpenToOthers);
  // Two bundles that differ in their parent's mode: "open" gets 0777 by chmod, which the umask
  // can't reduce, while "shut" gets 0555 and so refuses new entries.
  const fs::path open_bundle = scratch.path() / "open" / "Velmo.app";
  const fs::path shut_bundle = scratch.path() / "shut" / "Velmo.app";
  fs::create_directories(open_bundle);
  fs::create_directories(shut_bundle);
  ::chmod(open_bundle.parent_path().c_str(), 0777);
  ::chmod(open_bundle.c_str(), 0777);
  ::chmod(shut_bundle.parent_path().c_str(), 0555);

  EXPECT_EQ(location_of(std::nullopt), InstallLocation::kReadOnly);
  // The match needs a slash on both sides of the name, so "MyAppTranslocation" passes it and the
  // result comes from the two failed write tests.
  EXPECT_EQ(location_of(scratch.path() / "MyAppTranslocation" / "Velmo.app"),
            InstallLocation::kNeedsAdministrator);  // missing, but not translocated
  // This path need not exist: the name alone decides, before the file system is asked.
  EXPECT_EQ(location_of(fs::path("/private/var/folders/x/AppTranslocation/1/d/Velmo.app")),
            InstallLocation::kReadOnly);
  EXPECT_EQ(location_of(fs::path("Velmo.app")), InstallLocation::kReadOnly);  // no parent
  {
    UnprivilegedFileAccess unprivileged;
    EXPECT_EQ(location_of(open_bundle), InstallLocation::kWritable);
    EXPECT_EQ(location_of(shut_bundle), InstallLocation::kNeedsAdministrator);
  }
  ::chmod(shut_bundle.parent_path().c_str(), 0755);
}

}  // namespace
}  // namespace velmo::shell::updater
