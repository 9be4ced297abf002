/*
 * Checks folder resolution at two levels. The PathServiceTest cases build a PathService from
 * hand-made environments, using a scratch folder where a real user-dirs.dirs is needed, and the
 * UserDirsTest table feeds text straight to the parser. No case reads the environment of the test
 * process.
 */
#include "runtime/paths.h"

#include <gtest/gtest.h>

#include "testing/scratch_folder.h"

namespace velmo::runtime {
namespace {

namespace fs = std::filesystem;

TEST(PathServiceTest, FoldersFollowTheXdgVariablesOrTheHomeDefaults) {
  struct Case {
    PathEnvironment env;
    std::string config, data;
  };
  const Case cases[] = {
      {{"/home/ann", "", ""}, "/home/ann/.config/velmo", "/home/ann/.local/share/velmo"},
      {{"/home/ann", "/cfg", "/dat"}, "/cfg/velmo", "/dat/velmo"},
      // Relative XDG values are ignored, as the base-directory rules say.
      {{"/home/ann", "cfg", "dat/x"}, "/home/ann/.config/velmo", "/home/ann/.local/share/velmo"},
  };
  for (const Case& c : cases) {
    PathService paths(c.env);
    EXPECT_EQ(paths.app_config_dir().value(), fs::path(c.config));
    EXPECT_EQ(paths.app_data_dir().value(), fs::path(c.data));
  }
}

TEST(PathServiceTest, WithoutAHomeOnlyAbsoluteXdgFoldersResolve) {
  // Config has an absolute base of its own and resolves, while data must fall back to the missing
  // home and fails.
  PathService paths({"", "/cfg", ""});
  EXPECT_EQ(paths.app_config_dir().value(), fs::path("/cfg/velmo"));
  ASSERT_FALSE(paths.app_data_dir().has_value());
  EXPECT_NE(paths.app_data_dir().error().find("home folder"), std::string::npos);
  // Fails although the config base is known, because user_dir() asks for the home folder before it
  // looks at the file.
  EXPECT_FALSE(paths.documents().has_value());
  EXPECT_FALSE(PathService({"relative/home", "", ""}).home().has_value());
}

TEST(PathServiceTest, DocumentsAndDesktopComeFromUserDirsElseTheHomeDefaults) {
  velmo::testing::ScratchFolder dir;
  const fs::path home = dir.path() / "home";
  const fs::path config = dir.path() / "config";
  // Built before user-dirs.dirs exists and used throughout, so the later expectations also prove
  // that the file's content is not cached.
  PathService paths({home.string(), config.string(), ""});
  EXPECT_EQ(paths.documents().value(), home / "Documents");  // no user-dirs file
  EXPECT_EQ(paths.desktop().value(), home / "Desktop");

  dir.write("config/user-dirs.dirs",
            "XDG_DOCUMENTS_DIR=\"$HOME/Papiers\"\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  EXPECT_EQ(paths.documents().value(), home / "Papiers");  // read afresh
  EXPECT_EQ(paths.desktop().value(), home / "Bureau");

  // With the desktop line gone, that key returns to its default even though the file still sets
  // the other one.
  dir.write("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papiers\"\n");
  EXPECT_EQ(paths.desktop().value(), home / "Desktop");  // each key on its own
}

TEST(UserDirsTest, ReadsTheKeyTheWayTheDesktopWritesIt) {
  // The folder need not exist: the parser compares and joins paths purely as text.
  const fs::path home = "/home/ann";
  struct Case {
    std::string text;
    std::optional<fs::path> dir;
  };
  // The row with an embedded NUL passes an explicit length, since a string built from the plain
  // literal would stop at that byte. In the `a\\nb` row the file holds a backslash and the letter
  // n, an escape that unquote() refuses.
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/ann/Documents"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/data/docs\"",
       "/data/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente mit Leer\"\r\n", "/home/ann/Dokumente mit Leer"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "/home/ann/b"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/say \\\"hi\\\"\"\n", "/home/ann/say \"hi\""},
      // Set to the home folder: the place is turned off.
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", std::nullopt},
      // Not usable values.
      {"XDG_DOCUMENTS_DIR=\"relative\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/Documents\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOMEX/Documents\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\\nb\"\n", std::nullopt},
      {std::string("XDG_DOCUMENTS_DIR=\"$HOME/a\0b\"\n", 31), std::nullopt},
      {"XDG_DOCUMENTS_DIRS=\"$HOME/x\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // The text is added to the message because the rows share one assertion and would otherwise be
    // hard to tell apart.
    EXPECT_EQ(user_dir_from(c.text, "XDG_DOCUMENTS_DIR", home), c.dir) << c.text;
  }
}

}  // namespace
}  // namespace velmo::runtime
