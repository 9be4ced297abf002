// The two global shortcuts through the headless desktop and the fake
// shortcut service: setup, presses, and the commands that change them.
#include "shell/shortcuts.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_global_shortcuts.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "testing/scratch_folder.h"

namespace velmo::shell {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using platform::KeyState;
using platform::fake::FakeDesktop;
using platform::fake::FakeGlobalShortcuts;

// Relative to the scratch folder, and under the config folder that ShortcutApp hands to
// PathService, so a file written here is the one setup reads.
constexpr std::string_view kSettings = "config/velmo/settings.json";

// One run of the app on the headless desktop, its settings in `dir`.
class ShortcutApp {
 public:
  // Both folders lie inside `dir`, so two apps made on the same `dir` share their settings, which
  // is how a test plays a restart.
  explicit ShortcutApp(const velmo::testing::ScratchFolder& dir)
      : app_(desktop_,
             runtime::PathService(
                 {(dir.path() / "home").string(), (dir.path() / "config").string(), ""}),
             context(), command_table()) {
    // An hour is longer than a test runs, so a panel window that appears comes from a press and
    // not from building panels ahead of time.
    app_.set_panel_prebuild_delay(1h);
    app_.use_global_shortcuts(shortcuts_);
  }

  // Runs the app; `session` runs once setup is done.
  void start(std::function<void(ShortcutApp&)> session = {}) {
    app_.configure();
    // The session runs inside run(), once the main window has loaded, so commands can be invoked
    // and the event loop pumped from within it. It must be set before run() is called.
    desktop_.set_session([this, session = std::move(session)](FakeDesktop&) {
      desktop_.finish_loading("main");
      if (session) session(*this);
    });
    ASSERT_EQ(app_.run(), 0);
  }

  // Invokes `command` from the main window and answers its answer.
  platform::Answer call(const std::string& command, const std::string& args = "") {
    // The answer may come later, so the loop is pumped until one with this sequence number exists.
    // If none comes, the text "no answer" isn't JSON, and value() then throws from the parse.
    const int sequence = desktop_.invoke(command, args);
    EXPECT_TRUE(desktop_.run_until([&] { return desktop_.answer_to(sequence).has_value(); }));
    return desktop_.answer_to(sequence).value_or(platform::Answer{false, "no answer"});
  }
  // The answer's JSON value (the error object of a failure).
  Json value(const std::string& command, const std::string& args = "") {
    return Json::parse(call(command, args).json);
  }

  FakeDesktop& desktop() { return desktop_; }
  FakeGlobalShortcuts& shortcuts() { return shortcuts_; }

 private:
  static AppContext context() {
    auto made = make_app_context_on_own_thread();
    EXPECT_TRUE(made.has_value());
    // A function that returns a value can't use ASSERT, so a failure is recorded above and an
    // empty context lets the constructor go on.
    return std::move(made).value_or(AppContext{});
  }

  // app_ is declared last because its constructor takes desktop_; it is also destroyed first,
  // while the desktop and the shortcut service still exist.
  FakeDesktop desktop_;
  FakeGlobalShortcuts shortcuts_;
  App app_;
};

// ordered_json compares objects in key order, so code has to come before message here, as in the
// answers.
Json message(std::string_view text) { return Json{{"code", "MESSAGE"}, {"message", text}}; }

class ShortcutsTest : public ::testing::Test {
 protected:
  std::string settings() const { return dir_.read(kSettings); }
  void put_settings(std::string_view text) const { dir_.write(kSettings, text); }

  velmo::testing::ScratchFolder dir_;
};

TEST_F(ShortcutsTest, SetupRegistersTheDefaultsAndAKeyDownSummonsThePanel) {
  ShortcutApp run(dir_);
  run.start([](ShortcutApp& app) {
    EXPECT_EQ(app.value("capture_shortcut"), "CmdOrCtrl+Alt+N");
    EXPECT_EQ(app.value("find_shortcut"), "CmdOrCtrl+Shift+Space");
    EXPECT_EQ(app.value("take_capture_shortcut_failure"), nullptr);
    EXPECT_EQ(app.value("take_find_shortcut_failure"), nullptr);

    FakeDesktop& desktop = app.desktop();
    // Releasing the keys does nothing.
    ASSERT_TRUE(app.shortcuts().press("CmdOrCtrl+Alt+N", KeyState::kUp));
    // The press above was delivered, so the missing window is due to the key-up and not to an
    // unregistered shortcut.
    EXPECT_FALSE(desktop.has_window("capture"));
    ASSERT_TRUE(app.shortcuts().press("CmdOrCtrl+Alt+N", KeyState::kDown));
    ASSERT_TRUE(desktop.has_window("capture"));
    desktop.finish_loading("capture");
    EXPECT_TRUE(desktop.is_window_focused("capture"));
    // A second press while it shows keeps it shown.
    ASSERT_TRUE(app.shortcuts().press("CmdOrCtrl+Alt+N"));
    EXPECT_TRUE(desktop.is_window_visible("capture"));

    ASSERT_TRUE(app.shortcuts().press("CmdOrCtrl+Shift+Space"));
    ASSERT_TRUE(desktop.has_window("find"));
    desktop.finish_loading("find");
    EXPECT_TRUE(desktop.is_window_focused("find"));
  });
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / kSettings));  // reading never writes
}

TEST_F(ShortcutsTest, TheSettingsDecideWhatSetupRegisters) {
  struct Case {
    std::string_view settings;
    Json capture, find;
  };
  // A null is a choice and registers nothing, while a missing key, a value of the wrong type or a
  // file that doesn't parse gives the default.
  const Case cases[] = {
      {R"({"captureShortcut": null})", nullptr, "CmdOrCtrl+Shift+Space"},
      {R"({"findShortcut": null, "captureShortcut": "Ctrl+Shift+KeyC"})", "Ctrl+Shift+KeyC",
       nullptr},
      // Any other type means the default.
      {R"({"captureShortcut": 5, "findShortcut": ["F"]})", "CmdOrCtrl+Alt+N",
       "CmdOrCtrl+Shift+Space"},
      {R"({"captureShortcut": {}, "findShortcut": true})", "CmdOrCtrl+Alt+N",
       "CmdOrCtrl+Shift+Space"},
      {"not json", "CmdOrCtrl+Alt+N", "CmdOrCtrl+Shift+Space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    put_settings(c.settings);
    ShortcutApp run(dir_);
    run.start([&](ShortcutApp& app) {
      EXPECT_EQ(app.value("capture_shortcut"), c.capture);
      EXPECT_EQ(app.value("find_shortcut"), c.find);
      for (const Json& accelerator : {c.capture, c.find}) {
        if (accelerator.is_string()) {
          EXPECT_TRUE(app.shortcuts().registered(accelerator.get<std::string>()));
        }
      }
    });
    // One call for each shortcut that isn't null: the first case gives 0 + 1 = 1, the last 1 + 1 =
    // 2. Nothing is set in the session, so only setup adds calls.
    const int registrations = static_cast<int>(c.capture.is_string()) + c.find.is_string();
    EXPECT_EQ(static_cast<int>(run.shortcuts().calls().size()), registrations);
  }
}

TEST_F(ShortcutsTest, AShortcutRefusedAtSetupIsOfferedOnceAndTheSettingStays) {
  put_settings(R"({"findShortcut": "Ctrl+Alt+F"})");
  ShortcutApp run(dir_);
  // Held before start(), because setup makes its one attempt to register during the run.
  run.shortcuts().hold_elsewhere("Ctrl+Alt+F");
  run.start([](ShortcutApp& app) {
    EXPECT_EQ(app.value("find_shortcut"), nullptr);
    EXPECT_EQ(app.value("take_find_shortcut_failure"), "Ctrl+Alt+F");
    EXPECT_EQ(app.value("take_find_shortcut_failure"), nullptr);
    EXPECT_EQ(app.value("capture_shortcut"), "CmdOrCtrl+Alt+N");
    EXPECT_EQ(app.value("take_capture_shortcut_failure"), nullptr);
  });
  EXPECT_EQ(settings(), R"({"findShortcut": "Ctrl+Alt+F"})");
}

TEST_F(ShortcutsTest, SettingAShortcutMovesTheRegistrationAndStoresIt) {
  ShortcutApp run(dir_);
  run.start([this](ShortcutApp& app) {
    FakeGlobalShortcuts& keys = app.shortcuts();
    // Drops the two registrations setup made, so the lists below hold only what the commands
    // caused.
    keys.clear_calls();

    // The new one first, then the old one given back.
    EXPECT_EQ(app.value("set_capture_shortcut", R"({"shortcut":"Ctrl+Alt+KeyC"})"),
              "Ctrl+Alt+KeyC");
    // The fake records the parsed combination, not the text: Ctrl+Alt+KeyC becomes Alt, Super and
    // c, while CmdOrCtrl+Alt+N becomes Control, Alt and n, so Ctrl and CmdOrCtrl name different
    // keys here.
    EXPECT_EQ(keys.calls(),
              (std::vector<std::string>{"register <Alt><Super>c", "unregister <Control><Alt>n"}));
    EXPECT_EQ(app.value("capture_shortcut"), "Ctrl+Alt+KeyC");
    EXPECT_EQ(settings(), "{\n  \"captureShortcut\": \"Ctrl+Alt+KeyC\"\n}");
    EXPECT_TRUE(keys.press("Ctrl+Alt+C"));
    EXPECT_TRUE(app.desktop().has_window("capture"));

    // The same value, or another spelling of the same keys: no calls, but
    // the text sent is stored and answered.
    keys.clear_calls();
    EXPECT_EQ(app.value("set_capture_shortcut", R"({"shortcut":"Ctrl+Alt+KeyC"})"),
              "Ctrl+Alt+KeyC");
    // control and option parse to the same modifiers as Ctrl and Alt, so rebind() sees equal
    // combinations and leaves the registration alone.
    EXPECT_EQ(app.value("set_capture_shortcut", R"({"shortcut":"control+option+c"})"),
              "control+option+c");
    EXPECT_TRUE(keys.calls().empty());
    EXPECT_EQ(app.value("capture_shortcut"), "control+option+c");
    EXPECT_EQ(settings(), "{\n  \"captureShortcut\": \"control+option+c\"\n}");

    // Null (or no key at all) clears it and stores null.
    EXPECT_EQ(app.value("set_capture_shortcut", R"({"shortcut":null})"), nullptr);
    EXPECT_EQ(keys.calls(), (std::vector<std::string>{"unregister <Alt><Super>c"}));
    EXPECT_FALSE(keys.registered("Ctrl+Alt+C"));
    EXPECT_EQ(app.value("capture_shortcut"), nullptr);
    EXPECT_EQ(settings(), "{\n  \"captureShortcut\": null\n}");
    keys.clear_calls();
    EXPECT_EQ(app.value("set_find_shortcut", "{}"), nullptr);
    EXPECT_EQ(keys.calls(), (std::vector<std::string>{"unregister <Control><Shift>space"}));
    EXPECT_EQ(app.value("set_find_shortcut", "{}"), nullptr);  // none to none: no call
    // The list wasn't cleared after the first {} call, so the 1 is still that call's unregister.
    EXPECT_EQ(keys.calls().size(), 1u);
  });
  // A restart keeps the cleared shortcuts cleared.
  ShortcutApp again(dir_);
  again.start([](ShortcutApp& app) {
    EXPECT_EQ(app.value("capture_shortcut"), nullptr);
    EXPECT_EQ(app.value("find_shortcut"), nullptr);
  });
  EXPECT_TRUE(again.shortcuts().calls().empty());
}

TEST_F(ShortcutsTest, ARefusedOrUnreadableShortcutChangesNothing) {
  // Written on one line, unlike the indented text a store produces, so the exact comparison below
  // would notice even a rewrite of the same value.
  put_settings(R"({"captureShortcut": "CmdOrCtrl+Alt+N"})");
  ShortcutApp run(dir_);
  run.shortcuts().hold_elsewhere("Ctrl+Shift+KeyX");
  run.start([this](ShortcutApp& app) {
    FakeGlobalShortcuts& keys = app.shortcuts();
    keys.clear_calls();
    struct Case {
      std::string_view command, args;
      // An object for a failure of the command itself, but a plain string for an argument of the
      // wrong type.
      Json error;
      // Calls that reach the service: 1 is a refused register with no unregister after it, 0 a
      // shortcut or argument turned down before the service is asked.
      std::size_t calls;
    };
    // The second case clashes because cmd+alt+n and CmdOrCtrl+Alt+N both mean Control, Alt and n,
    // which the capture shortcut holds. An empty text is not null: it is refused as unreadable and
    // doesn't clear the shortcut.
    const Case cases[] = {
        {"set_capture_shortcut", R"({"shortcut":"Ctrl+Shift+KeyX"})",
         message("Linux wouldn't let Velmo use that shortcut. Another app or a system shortcut "
                 "may already have it."),
         1},
        // The other shortcut's keys are taken by this app.
        {"set_find_shortcut", R"({"shortcut":"cmd+alt+n"})",
         message("Linux wouldn't let Velmo use that shortcut. Another app, a system shortcut or "
                 "Quick Capture may already have it."),
         1},
        {"set_capture_shortcut", R"({"shortcut":"Ctrl+Hyper+K"})",
         message("Ctrl+Hyper+K isn't a shortcut Velmo understands."), 0},
        {"set_find_shortcut", R"({"shortcut":""})", message(" isn't a shortcut Velmo understands."),
         0},
        {"set_capture_shortcut", R"({"shortcut":5})",
         "invalid args for command set_capture_shortcut: key \"shortcut\": expected a string or "
         "null, found number",
         0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args);
      const platform::Answer answer = app.call(std::string(c.command), std::string(c.args));
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(Json::parse(answer.json), c.error);
      EXPECT_EQ(keys.calls().size(), c.calls);
      keys.clear_calls();
      EXPECT_EQ(app.value("capture_shortcut"), "CmdOrCtrl+Alt+N");
      EXPECT_EQ(app.value("find_shortcut"), "CmdOrCtrl+Shift+Space");
      EXPECT_TRUE(keys.registered("CmdOrCtrl+Alt+N"));
      EXPECT_TRUE(keys.registered("CmdOrCtrl+Shift+Space"));
      EXPECT_EQ(settings(), R"({"captureShortcut": "CmdOrCtrl+Alt+N"})");
    }
  });
}

TEST_F(ShortcutsTest, AStoreThatFailsLeavesTheNewShortcutInForceForThisRun) {
  // A plain file stands where the settings folder belongs, so storing settings.json beneath it has
  // to fail.
  dir_.write("config/velmo", "a file where the folder should be");
  ShortcutApp run(dir_);
  // Makes setup leave a launch failure; without it the last check would pass whether or not set()
  // cleared anything.
  run.shortcuts().hold_elsewhere("CmdOrCtrl+Alt+N");
  run.start([](ShortcutApp& app) {
    const platform::Answer answer = app.call("set_capture_shortcut", R"({"shortcut":"F9"})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(Json::parse(answer.json)["code"], "IO_ERROR");
    EXPECT_EQ(app.value("capture_shortcut"), "F9");
    EXPECT_TRUE(app.shortcuts().registered("F9"));
    // A successful set clears the launch failure even when storing fails.
    EXPECT_EQ(app.value("take_capture_shortcut_failure"), nullptr);
  });
}

TEST(StartupBindingTest, ARefusalWritesOneLineAndBecomesTheLaunchFailure) {
  struct Case {
    std::optional<std::string> accelerator;
    std::expected<void, std::string> registered;
    Binding binding;
    std::string line;
  };
  // In the last case the escape byte is written as \x1b and the newlines as \x0a, so the only real
  // newline is the one that ends the line. The launch failure keeps the raw text.
  const Case cases[] = {
      {std::nullopt, {}, Binding{}, ""},
      {"CmdOrCtrl+Alt+N", {}, Binding{"CmdOrCtrl+Alt+N", std::nullopt}, ""},
      {"CmdOrCtrl+Shift+Space", std::unexpected("held elsewhere"),
       Binding{std::nullopt, "CmdOrCtrl+Shift+Space"},
       "Quick Capture shortcut CmdOrCtrl+Shift+Space could not be registered: held elsewhere\n"},
      // A hostile settings file cannot break or colour the line.
      {"Ctrl+\x1b[31m\n", std::unexpected("bad\nkey"), Binding{std::nullopt, "Ctrl+\x1b[31m\n"},
       "Quick Capture shortcut Ctrl+\\x1b[31m\\x0a could not be registered: bad\\x0akey\n"},
  };
  for (const Case& c : cases) {
    std::string written;
    int asked = 0;
    const Binding binding = capture_shortcut::startup_binding(
        c.accelerator,
        [&](std::string_view accelerator) {
          // With no accelerator this callback mustn't run at all, which the count of 0 below
          // checks.
          ++asked;
          EXPECT_EQ(accelerator, c.accelerator.value_or(""));
          return c.registered;
        },
        [&](std::string_view line) { written += line; });
    EXPECT_EQ(binding, c.binding);
    EXPECT_EQ(written, c.line);
    EXPECT_EQ(asked, c.accelerator ? 1 : 0);
  }
}

// Uses the real register_with_os(), unlike the test above: CmdOrCtrl+Alt has modifiers but no key,
// so it fails in the parser and the fake service is never called.
TEST(StartupBindingTest, AnAcceleratorThatDoesNotParseGivesTheParseReason) {
  FakeGlobalShortcuts keys;
  std::string written;
  const Binding binding = capture_shortcut::startup_binding(
      "CmdOrCtrl+Alt",
      [&](std::string_view accelerator) {
        return capture_shortcut::register_with_os(keys, accelerator, [](KeyState) {});
      },
      [&](std::string_view line) { written += line; });
  EXPECT_EQ(binding, (Binding{std::nullopt, "CmdOrCtrl+Alt"}));
  EXPECT_EQ(written,
            "Quick Capture shortcut CmdOrCtrl+Alt could not be registered: no key after the "
            "modifiers\n");
  EXPECT_TRUE(keys.calls().empty());
}

}  // namespace
}  // namespace velmo::shell
