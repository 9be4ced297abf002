// The quit handshake through the headless desktop: the Quit item, the
// system's requests, the three commands and the fallback, its wait
// shortened.
#include "shell/quit.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_global_shortcuts.h"
#include "runtime/fake/recording_event_sink.h"
#include "shell/app.h"
#include "shell/command_table.h"

namespace velmo::shell {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakeDesktop;

// Long enough that no test reaches it by accident, short enough to wait for.
constexpr auto kFallback = 200ms;

class QuitTest : public ::testing::Test {
 protected:
  QuitTest() {
    // An hour keeps the panel's prebuild from starting in the middle of a test.
    app_.set_panel_prebuild_delay(1h);
    app_.set_quit_fallback_delay(kFallback);
    app_.use_global_shortcuts(shortcuts_);
  }

  // Runs the app; `session` runs once setup is done.
  void start(std::function<void()> session) {
    app_.configure();
    desktop_.set_session([this, session = std::move(session)](FakeDesktop&) {
      desktop_.finish_loading("main");
      session();
    });
    // The loop has ended when this returns, so checks placed after start() see the final state.
    // Status 0 is expected whether or not the session quit the app.
    ASSERT_EQ(app_.run(), 0);
  }

  void call(const std::string& command) {
    const int sequence = desktop_.invoke(command, "");
    // The commands answer through the main loop, so it is turned until this invocation's answer
    // arrives.
    ASSERT_TRUE(desktop_.run_until([&] { return desktop_.answer_to(sequence).has_value(); }));
    EXPECT_EQ(desktop_.answer_to(sequence)->json, "null");
  }

  // How many "velmo:quit-requested" events went out, all to "main".
  int quit_events() const {
    int count = 0;
    for (const auto& event : desktop_.events()) {
      if (event.name != "velmo:quit-requested") continue;
      EXPECT_EQ(event.label, "main");
      EXPECT_EQ(event.payload_json, "null");
      ++count;
    }
    return count;
  }

  // Turns the main loop for longer than the fallback waits.
  void outlast_fallback() {
    // The condition never holds, so the loop turns for the full 600 ms, three times the fallback's
    // 200 ms.
    desktop_.run_until([] { return false; }, kFallback * 3);
  }

  // The app's own instance, the same one the commands and the menu hook act on.
  QuitHandshake& quit() { return app_.states().get<QuitHandshake>(); }

  // Static, because app_'s initialiser calls it and the table of system requests builds further
  // apps with it. When making the context fails, the expectation records it and an empty context
  // lets construction go on.
  static AppContext context() {
    auto made = make_app_context_on_own_thread();
    EXPECT_TRUE(made.has_value());
    return std::move(made).value_or(AppContext{});
  }

  // The desktop and the shortcuts come before app_, which uses both by reference: members are
  // destroyed in reverse order, so the app goes first.
  FakeDesktop desktop_;
  platform::fake::FakeGlobalShortcuts shortcuts_;
  App app_{desktop_, runtime::PathService({"/home/ann", "", ""}), context(), command_table()};
};

TEST_F(QuitTest, SetupInstallsTheQuitItemWithCtrlQ) {
  start([this] {
    ASSERT_TRUE(desktop_.app_actions().contains("velmo-quit"));
    const auto& accelerator = desktop_.app_actions().at("velmo-quit");
    ASSERT_TRUE(accelerator.has_value());
    EXPECT_EQ(platform::gtk_accelerator_name(*accelerator), "<Control>q");
    // Other menu ids are left to their own hooks.
    desktop_.choose_menu_item("tray-quit");
    desktop_.choose_menu_item("app.new-note");
    EXPECT_EQ(quit_events(), 0);
    EXPECT_FALSE(quit().quitting());
  });
  const QuitItem item = quit::quit_item();
  EXPECT_EQ(item.id, "velmo-quit");
  EXPECT_EQ(item.title, "Quit Velmo");
}

TEST_F(QuitTest, QuitTwiceSendsOneEventAndTheFallbackEndsTheApp) {
  start([this] {
    desktop_.choose_menu_item("velmo-quit");
    desktop_.choose_menu_item("velmo-quit");
    EXPECT_EQ(quit_events(), 1);
    EXPECT_TRUE(quit().quitting());
    // The request alone must not end the app; that is left to the fallback, which gets up to two
    // seconds here and normally needs a tenth of that.
    EXPECT_FALSE(desktop_.quit_requested());
    EXPECT_TRUE(desktop_.run_until([this] { return desktop_.quit_requested(); }, kFallback * 10));
  });
}

TEST_F(QuitTest, AnAcknowledgedQuitWaitsForTheFrontEndsAnswer) {
  start([this] {
    desktop_.choose_menu_item("velmo-quit");
    call("quit_acknowledged");
    // The request made the generation 1 and the acknowledgement made it 2, so the timer armed with
    // 1 goes off without effect.
    outlast_fallback();
    EXPECT_FALSE(desktop_.quit_requested());
    desktop_.choose_menu_item("velmo-quit");  // still quitting: nothing
    EXPECT_EQ(quit_events(), 1);
    call("quit_app");
    EXPECT_TRUE(desktop_.quit_requested());
  });
}

TEST_F(QuitTest, ACancelReturnsToIdleAndTheNextQuitStartsAfresh) {
  start([this] {
    // Cancelled before any acknowledgement: the first fallback does nothing.
    desktop_.choose_menu_item("velmo-quit");
    call("cancel_quit");
    EXPECT_FALSE(quit().quitting());
    // Shows that the cancel also reached the windows: had they still been told of a quit, this
    // close would destroy the window.
    desktop_.request_close("main");
    EXPECT_TRUE(desktop_.has_window("main"));  // only hidden again
    outlast_fallback();
    EXPECT_FALSE(desktop_.quit_requested());

    // A fresh handshake with a fresh event and its own fallback.
    desktop_.choose_menu_item("velmo-quit");
    EXPECT_EQ(quit_events(), 2);
    call("quit_acknowledged");
    call("cancel_quit");
    outlast_fallback();
    EXPECT_FALSE(desktop_.quit_requested());
    // No system request was waiting, so neither cancel had anyone to answer.
    EXPECT_TRUE(desktop_.system_quit_answers().empty());
  });
}

TEST_F(QuitTest, TheCommandsWithNoQuitPending) {
  start([this] {
    // Outside a quit these two only move the generation on, and the cancel's finish(false) has
    // nobody to answer and ends nothing.
    call("quit_acknowledged");
    call("cancel_quit");
    EXPECT_FALSE(quit().quitting());
    EXPECT_FALSE(desktop_.quit_requested());
    EXPECT_TRUE(desktop_.system_quit_answers().empty());
    // quit_app needs no request before it: it marks the quit itself and ends the app without an
    // event to the page.
    call("quit_app");
    EXPECT_TRUE(desktop_.quit_requested());
    EXPECT_EQ(quit_events(), 0);
  });
}

TEST_F(QuitTest, WhileQuittingClosingTheMainWindowClosesIt) {
  start([this] {
    desktop_.choose_menu_item("velmo-quit");
    // Stops the fallback from ending the app, so the window's closing below is due to the close
    // request alone.
    call("quit_acknowledged");
    desktop_.request_close("main");
    EXPECT_FALSE(desktop_.has_window("main"));
  });
}

TEST_F(QuitTest, TheSystemsRequestIsPutOffAndSettledByTheHandshake) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // the front end's commands, in order
    bool wait_for_fallback;
    // The answers the system should get, in order; empty means it is still waiting when the
    // session ends.
    std::vector<bool> system_told;
  };
  const Case cases[] = {
      {"saved", {"quit_acknowledged", "quit_app"}, false, {true}},
      {"saving failed", {"quit_acknowledged", "cancel_quit"}, false, {false}},
      {"never acknowledged", {}, true, {true}},
      {"acknowledged, never answered", {"quit_acknowledged"}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    platform::fake::FakeGlobalShortcuts shortcuts;
    App app(desktop, runtime::PathService({"/home/ann", "", ""}), context(), command_table());
    app.set_panel_prebuild_delay(1h);
    app.set_quit_fallback_delay(kFallback);
    app.use_global_shortcuts(shortcuts);
    app.configure();
    desktop.set_session([&](FakeDesktop&) {
      desktop.finish_loading("main");
      EXPECT_FALSE(desktop.ask_to_quit());  // later
      // awaiting_system_ is a flag and not a count, so two requests are settled by a single
      // answer, as the one-element lists above expect.
      EXPECT_FALSE(desktop.ask_to_quit());  // a second request joins the first
      for (const std::string& command : c.answers) {
        const int sequence = desktop.invoke(command, "");
        ASSERT_TRUE(desktop.run_until([&] { return desktop.answer_to(sequence).has_value(); }));
      }
      if (c.wait_for_fallback) desktop.run_until([] { return false; }, kFallback * 3);
      EXPECT_EQ(desktop.system_quit_answers(), c.system_told);
      // The system was answered; the app itself never quit past it.
      EXPECT_EQ(desktop.quit_requested(), c.system_told == std::vector<bool>{true});
    });
    ASSERT_EQ(app.run(), 0);
    int events = 0;
    // The comparison adds 1 or 0; the second system request must not have sent a second event.
    for (const auto& event : desktop.events()) events += event.name == "velmo:quit-requested";
    EXPECT_EQ(events, 1);
  }
}

TEST_F(QuitTest, TheSystemJoiningAPendingMenuQuitIsAnsweredByItsFallback) {
  start([this] {
    desktop_.choose_menu_item("velmo-quit");
    // Joins without a new event or timer: the fallback armed by the menu quit goes off, finds the
    // system waiting and tells it yes.
    EXPECT_FALSE(desktop_.ask_to_quit());
    EXPECT_EQ(quit_events(), 1);
    EXPECT_TRUE(desktop_.run_until([this] { return !desktop_.system_quit_answers().empty(); },
                                   kFallback * 10));
    EXPECT_EQ(desktop_.system_quit_answers(), std::vector<bool>{true});
  });
}

TEST_F(QuitTest, WithoutAMainWindowTheQuitItemEndsTheAppAtOnce) {
  start([this] {
    // With no page to ask, request_quit() goes straight to finish(true), and neither event nor
    // timer is involved.
    desktop_.destroy_window("main");
    desktop_.choose_menu_item("velmo-quit");
    EXPECT_TRUE(desktop_.quit_requested());
    EXPECT_EQ(quit_events(), 0);
  });
}

TEST_F(QuitTest, WithoutAMainWindowTheSystemIsToldYesAtOnce) {
  start([this] {
    desktop_.destroy_window("main");
    // The call answers false even though the yes has been given by the time it returns; the system
    // learns of it only through the separate answer.
    EXPECT_FALSE(desktop_.ask_to_quit());  // later, and then yes at once
    EXPECT_EQ(desktop_.system_quit_answers(), std::vector<bool>{true});
    EXPECT_EQ(quit_events(), 0);
  });
}

TEST(QuitHandshakeTest, BeforeItIsInstalledTheSystemsRequestEndsTheAppAtOnce) {
  FakeDesktop desktop;
  runtime::fake::RecordingEventSink events;
  AppWindows windows(desktop, events, 1h);
  QuitHandshake quit(desktop, windows, kFallback);
  // True means the system may end the app now; no handshake is begun, so the quitting flag stays
  // down.
  EXPECT_TRUE(quit.system_asked_to_quit());
  EXPECT_FALSE(quit.quitting());
  quit.install_system_quit();
  // The same call now starts the handshake and puts the system off.
  EXPECT_FALSE(quit.system_asked_to_quit());
}

TEST_F(QuitTest, RestartingIntoAnUpdateEndsTheLoopWithoutAskingAndKeepsTheBinary) {
  EXPECT_EQ(app_.restart_binary(), std::nullopt);
  start([this] {
    desktop_.invoke("restart_app", "");
    ASSERT_TRUE(desktop_.run_until([&] { return desktop_.quit_requested(); }));
    // The quit is marked although no event went out: a restart goes past the front end instead of
    // asking it to save.
    EXPECT_TRUE(quit().quitting());
    EXPECT_EQ(quit_events(), 0);
  });
  // Read after the loop has ended, since the path must outlive the run for the restart to use it.
  // Only file names are compared, not whole paths.
  ASSERT_TRUE(app_.restart_binary().has_value());
  EXPECT_EQ(app_.restart_binary()->filename(), updater::running_executable().filename());
}

}  // namespace
}  // namespace velmo::shell
