/*
 * Checks the settings file's rules against real files in a scratch folder: what readers fall back
 * to, how a write merges and renders keys, and when a bad file moves to the backup name. The
 * fixture's put plants raw text, the tests then act through the public functions, and text reads
 * back the exact bytes left on disk. Calls on a pipe or device go through returns_promptly, so
 * that one stuck on a pipe is reported as a failure instead of hanging the run.
 */
#include "shell/app_settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "testing/scratch_folder.h"

namespace velmo::shell {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using velmo::testing::read_file;

class AppSettingsTest : public ::testing::Test {
 protected:
  // Deep inside folders that do not exist yet: a write must create them.
  fs::path file() const { return dir_.path() / "config" / "velmo" / "settings.json"; }
  // Bypasses write_key, so a test can plant text that write_key itself would never produce.
  void put(std::string_view text) const { dir_.write("config/velmo/settings.json", text); }
  std::string text() const { return read_file(file()); }
  // None means the stored value is null; a missing key gives the default string instead.
  std::optional<std::string> find_shortcut() const {
    return capture_shortcut::configured_under(file(), kFindShortcutKey, kDefaultFindShortcut);
  }

  velmo::testing::ScratchFolder dir_;
};

TEST_F(AppSettingsTest, WithoutAFileReadsGiveTheDefaultsAndAWriteCreatesTheFolders) {
  EXPECT_TRUE(app_settings::bool_or(file(), kMenuBarIconKey, kDefaultMenuBarIcon));
  EXPECT_EQ(
      capture_shortcut::configured_under(file(), kCaptureShortcutKey, kDefaultCaptureShortcut),
      "CmdOrCtrl+Alt+N");
  EXPECT_EQ(find_shortcut(), "CmdOrCtrl+Shift+Space");

  ASSERT_TRUE(app_settings::write_key(file(), kMenuBarIconKey, false).has_value());
  EXPECT_EQ(text(), "{\n  \"menuBarIcon\": false\n}");
  // The fallback is the opposite of the stored value, so false can only have come from the file.
  EXPECT_FALSE(app_settings::bool_or(file(), kMenuBarIconKey, true));
}

TEST_F(AppSettingsTest, ValuesOfTheWrongTypeReadAsTheDefault) {
  struct Case {
    std::string file;
    std::optional<std::string> find;
    bool menu_bar_icon;
  };
  // Null differs by reader: with both keys null the shortcut is none, meaning switched off, while
  // the boolean falls back to true. The null inside an array, and the one in the object that is
  // never closed, must not count as switched off, because neither text yields a top-level object.
  // The last row's 0xFF byte is not UTF-8, so the whole parse fails.
  const Case cases[] = {
      {R"({"findShortcut":"Ctrl+K","menuBarIcon":false})", "Ctrl+K", false},
      {R"({"findShortcut":null,"menuBarIcon":null})", std::nullopt, true},
      {R"({"findShortcut":5,"menuBarIcon":"false"})", "CmdOrCtrl+Shift+Space", true},
      {R"({"findShortcut":["x"],"menuBarIcon":0})", "CmdOrCtrl+Shift+Space", true},
      {R"({"findShortcut":"not an accelerator at all"})", "not an accelerator at all", true},
      {R"({})", "CmdOrCtrl+Shift+Space", true},
      {R"([{"findShortcut":null}])", "CmdOrCtrl+Shift+Space", true},
      {R"({"findShortcut":null)", "CmdOrCtrl+Shift+Space", true},
      {"", "CmdOrCtrl+Shift+Space", true},
      {"{\"findShortcut\":\"\xff\"}", "CmdOrCtrl+Shift+Space", true},
  };
  for (const Case& c : cases) {
    put(c.file);
    EXPECT_EQ(find_shortcut(), c.find) << c.file;
    EXPECT_EQ(app_settings::bool_or(file(), kMenuBarIconKey, true), c.menu_bar_icon) << c.file;
  }
}

TEST_F(AppSettingsTest, AWriteKeepsEveryOtherKeyAndOrdersKeysByBytes) {
  // The keys are planted out of order. Uppercase A (0x41) sorts before the lowercase letters, so
  // Alpha comes first, and the new findShortcut lands between captureShortcut and menuBarIcon. The
  // nested value under zeta must survive, though the program itself writes nothing nested.
  put(R"({"zeta":{"deep":[1,"two",null]},"menuBarIcon":true,"Alpha":1.5,"captureShortcut":"X"})");
  ASSERT_TRUE(app_settings::write_key(file(), kFindShortcutKey, nullptr).has_value());
  EXPECT_EQ(text(),
            "{\n"
            "  \"Alpha\": 1.5,\n"
            "  \"captureShortcut\": \"X\",\n"
            "  \"findShortcut\": null,\n"
            "  \"menuBarIcon\": true,\n"
            "  \"zeta\": {\n"
            "    \"deep\": [\n"
            "      1,\n"
            "      \"two\",\n"
            "      null\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(find_shortcut(), std::nullopt);

  // Replacing a value, and text beyond ASCII written as it is.
  ASSERT_TRUE(app_settings::write_key(file(), kCaptureShortcutKey, "Ctrl+É").has_value());
  EXPECT_NE(text().find("\"captureShortcut\": \"Ctrl+\xC3\x89\","), std::string::npos);
}

TEST_F(AppSettingsTest, ADamagedFileIsSetAsideOnlyWhenAKeyIsWritten) {
  // The third text is valid JSON with an object on top. It counts as damaged only because its 200
  // nested arrays go past the parser's depth limit of 64.
  for (std::string damaged : {std::string("[1,2]"), std::string("not json"),
                              "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}"}) {
    put(damaged);
    // Clears the previous round's backup, or the check that reading creates none would fail.
    fs::remove(fs::path(file()) += ".bak");
    EXPECT_EQ(find_shortcut(), "CmdOrCtrl+Shift+Space");
    EXPECT_FALSE(fs::exists(fs::path(file()) += ".bak"));  // reading never writes

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(app_settings::write_key(file(), kFindShortcutKey, "Ctrl+F").has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[settings] settings.json is unreadable; keeping it as settings.json.bak\n");
    EXPECT_EQ(read_file(fs::path(file()) += ".bak"), damaged);
    // Nothing is salvaged from a damaged file: the new one starts from an empty object and holds
    // just the written key.
    EXPECT_EQ(text(), "{\n  \"findShortcut\": \"Ctrl+F\"\n}");
  }
}

TEST_F(AppSettingsTest, AFileThatCannotBeReadIsSetAsideRatherThanReplaced) {
  // A folder in the file's place opens but cannot be read, whoever runs the test.
  dir_.write("config/velmo/settings.json/keep.txt", "mine");
  EXPECT_EQ(find_shortcut(), "CmdOrCtrl+Shift+Space");
  ::testing::internal::CaptureStderr();
  // Reaches set_aside by the other branch of write_key: the folder is refused as not a regular
  // file, so no text is ever parsed.
  ASSERT_TRUE(app_settings::write_key(file(), kMenuBarIconKey, true).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[settings] settings.json is unreadable; keeping it as settings.json.bak\n");
  // The rename moves the folder whole, with its contents.
  EXPECT_EQ(read_file(fs::path(file()) += ".bak/keep.txt"), "mine");
  EXPECT_EQ(text(), "{\n  \"menuBarIcon\": true\n}");
}

// Runs `call` on a thread of its own and answers whether it returned
// within two seconds. A call stuck opening or reading the pipe at `fifo`
// is then freed (a writer that comes and goes ends its wait), so a failure
// never hangs the test.
bool returns_promptly(const fs::path& fifo, const std::function<void()>& call) {
  using namespace std::chrono_literals;
  std::atomic<bool> done = false;
  // The jthread joins when this function returns, so callers may read what call stored in their
  // variables. It also means the function cannot return while call is still stuck.
  std::jthread worker([&] {
    call();
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // Taken before the loop below, which frees a stuck call and so lets done become true too late to
  // count.
  const bool prompt = done;
  while (!done) {
    // Opening a pipe for both reading and writing does not block on Linux. It is repeated until
    // done because call may open the pipe more than once.
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(5ms);
  }
  return prompt;
}

TEST_F(AppSettingsTest, APipeOrDeviceNamedSettingsIsNeverWaitedOnAndIsSetAsideByAWrite) {
  const fs::path backup = fs::path(file()) += ".bak";
  struct Case {
    const char* what;
    std::function<void()> make;
    // The type expected of the entry itself, compared through symlink_status, which does not
    // follow links. For /dev/zero, the link must be what moves to the backup name.
    fs::file_type set_aside_as;
  };
  const Case cases[] = {
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, fs::file_type::fifo},
      // Endless: read to its end, it would fill the memory.
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file()); },
       fs::file_type::symlink},
  };
  fs::create_directories(file().parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The round before left a regular file and a backup. mkfifo and create_symlink both fail when
    // the name is taken.
    fs::remove(file());
    fs::remove(backup);
    c.make();

    // Both starting values differ from the expected answers, so a call that stored nothing cannot
    // pass.
    std::optional<std::string> find = "unset";
    bool menu_bar_icon = false;
    EXPECT_TRUE(returns_promptly(file(), [&] {
      find = find_shortcut();
      menu_bar_icon = app_settings::bool_or(file(), kMenuBarIconKey, true);
    }));
    EXPECT_EQ(find, "CmdOrCtrl+Shift+Space");
    EXPECT_TRUE(menu_bar_icon);
    EXPECT_EQ(fs::symlink_status(file()).type(), c.set_aside_as);  // reading never writes

    Result<void> written = std::unexpected(AppError::generic("never returned"));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(returns_promptly(
        file(), [&] { written = app_settings::write_key(file(), kMenuBarIconKey, false); }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[settings] settings.json is unreadable; keeping it as settings.json.bak\n");
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(fs::symlink_status(backup).type(), c.set_aside_as);
    EXPECT_EQ(text(), "{\n  \"menuBarIcon\": false\n}");
    EXPECT_FALSE(app_settings::bool_or(file(), kMenuBarIconKey, true));
  }
}

TEST_F(AppSettingsTest, FailedWritesLeaveTheOldFileAndAnswerTheError) {
  put(R"({"menuBarIcon":false})");
  // These bytes are not UTF-8, so dump throws before write_atomic is reached. The old file parsed
  // well, so it is not set aside either.
  auto bad_text = app_settings::write_key(file(), kFindShortcutKey, "\xff\xfe");
  ASSERT_FALSE(bad_text.has_value());
  EXPECT_EQ(bad_text.error().code(), "SERIALIZATION_ERROR");
  EXPECT_EQ(text(), R"({"menuBarIcon":false})");

  dir_.write("blocker", "a file where a folder should be");
  // With a regular file as a parent, opening fails with ENOTDIR rather than ENOENT, so write_key
  // first tries to set the file aside. That rename fails too and is only logged; the error
  // returned comes from create_directories.
  auto no_folder = app_settings::write_key(dir_.path() / "blocker" / "velmo" / "settings.json",
                                           kMenuBarIconKey, true);
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().code(), "IO_ERROR");
  EXPECT_TRUE(no_folder.error().message().starts_with("IO error: ")) << no_folder.error().message();
}

// Without the lock, two writers could read the same old object, and the later rewrite would drop
// the other's key.
TEST_F(AppSettingsTest, ConcurrentWritesOfDifferentKeysLoseNothing) {
  std::vector<std::jthread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([this, w] {
      for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(app_settings::write_key(file(), "key" + std::to_string(w), i).has_value());
      }
    });
  }
  // Destroying the jthreads joins them, so the read below sees the finished file.
  writers.clear();
  const auto settings = app_settings::read(file());
  ASSERT_TRUE(settings.has_value());
  // Each thread stores 0 to 19 in order under its own key, so 19 must be what remains.
  for (int w = 0; w < 4; ++w) EXPECT_EQ(settings->at("key" + std::to_string(w)), 19);
}

TEST(AppSettingsPathTest, TheFileLivesInTheAppConfigFolderOrTheErrorSaysWhy) {
  runtime::PathService paths({"/home/ann", "", ""});
  EXPECT_EQ(app_settings::path(paths).value(), fs::path("/home/ann/.config/velmo/settings.json"));
  auto none = app_settings::path(runtime::PathService({"", "", ""}));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code(), "GENERIC_ERROR");
  // path adds only the part from "No app config directory: " on; the words before it come from
  // AppError's message.
  EXPECT_TRUE(none.error().message().starts_with("Generic error: No app config directory: "))
      << none.error().message();
}

}  // namespace
}  // namespace velmo::shell
