// The three windows over the headless desktop: when they are built, shown
// and hidden, and where the focus goes.
#include "shell/app_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_desktop.h"
#include "runtime/fake/recording_event_sink.h"

namespace velmo::shell {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakeDesktop;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int32_t kEditor = 4242;  // another application
constexpr std::int32_t kBrowser = 4343;

// Drives AppWindows directly, with the desktop and the event sink as the two places to look at
// what it did. start() brings up the main window as a first load would, and summon() adds a panel
// whose page has loaded; tests that care about the time between the two steps call show_panel()
// and finish_loading() themselves.
class AppWindowsTest : public ::testing::Test {
 protected:
  AppWindowsTest() {
    desktop_.add_app(kEditor);
    desktop_.add_app(kBrowser);
  }

  // The main window built and its page loaded: shown with the focus.
  void start(AppWindows& windows) {
    ASSERT_TRUE(windows.build_main_window().has_value());
    desktop_.finish_loading("main");
    ASSERT_TRUE(desktop_.is_window_focused("main"));
  }

  // The panel summoned and its page loaded.
  void summon(AppWindows& windows, const PanelSpec& panel) {
    windows.show_panel(panel);
    desktop_.finish_loading(panel.label);
  }

  // Lists where each event of that name went, with "*" for one sent to every window; an empty list
  // means it was never sent.
  std::vector<std::string> event_names(std::string_view name) const {
    std::vector<std::string> targets;
    for (const auto& event : events_.named(name))
      targets.push_back(event.target.window.value_or("*"));
    return targets;
  }

  // The order matters: windows_ refers to the other two, so it is declared last and destroyed
  // first. Its destructor cancels the pre-build timer, so no test waits out the hour.
  FakeDesktop desktop_;
  runtime::fake::RecordingEventSink events_;
  // The panels' pre-build never fires by itself unless a test asks for it.
  AppWindows windows_{desktop_, events_, 1h};
};

TEST_F(AppWindowsTest, ThePanelsHaveTheirPagesSizesAndAttributes) {
  struct Expected {
    platform::WindowSpec window_spec;
    const char *label, *url, *title;
    int width, height, min_width, min_height;
  };
  for (const Expected& e : {
           Expected{find_window_spec(), "find", "velmo://localhost/index.html?find=1",
                    "Velmo — Find", 640, 440, 480, 240},
           Expected{capture_window_spec(), "capture", "velmo://localhost/index.html?capture=1",
                    "Velmo — Quick Capture", 560, 220, 420, 180},
       }) {
    EXPECT_EQ(e.window_spec.label, e.label);
    EXPECT_EQ(e.window_spec.url, e.url);
    EXPECT_EQ(e.window_spec.title, e.title);
    EXPECT_EQ(std::tie(e.window_spec.width, e.window_spec.height, e.window_spec.min_width,
                       e.window_spec.min_height),
              std::tie(e.width, e.height, e.min_width, e.min_height));
    EXPECT_FALSE(e.window_spec.decorated);
    EXPECT_FALSE(e.window_spec.visible);
    EXPECT_TRUE(e.window_spec.resizable);
    EXPECT_TRUE(e.window_spec.always_on_top);
    EXPECT_EQ(e.window_spec.background.a, 0);  // see-through: the page draws the frame
    // Calling an empty std::function throws, so its presence is checked before the two calls
    // below.
    ASSERT_TRUE(e.window_spec.navigation_filter);
    // The same address is tried on both panels, so the find panel has to accept the capture page
    // too; the filter isn't tied to a panel.
    EXPECT_TRUE(e.window_spec.navigation_filter("velmo://localhost/index.html?capture=1"));
    EXPECT_FALSE(e.window_spec.navigation_filter("https://example.com/"));
  }
  EXPECT_EQ(kFindPanelSpec.shown_mark, "find shown");
  EXPECT_EQ(kCapturePanelSpec.shown_mark, "capture shown");
}

TEST_F(AppWindowsTest, TheMainWindowShowsOnceItsPageLoadedAndClosingOnlyHidesIt) {
  ASSERT_TRUE(windows_.build_main_window().has_value());
  EXPECT_FALSE(desktop_.is_window_visible("main"));
  desktop_.finish_loading("main");
  EXPECT_TRUE(desktop_.is_window_visible("main"));
  EXPECT_TRUE(desktop_.is_window_focused("main"));
  EXPECT_TRUE(windows_.user_is_in_main_window());

  desktop_.request_close("main");
  EXPECT_TRUE(desktop_.has_window("main"));
  EXPECT_FALSE(desktop_.is_window_visible("main"));
  EXPECT_FALSE(windows_.user_is_in_main_window());

  // Minimised while hidden, so the one call below has to undo both.
  desktop_.minimise("main");
  windows_.show_main_window();  // a re-open: back, restored and focused
  EXPECT_TRUE(desktop_.is_window_visible("main"));
  EXPECT_FALSE(desktop_.is_window_minimised("main"));
  EXPECT_TRUE(desktop_.is_window_focused("main"));

  windows_.set_quitting(true);  // during a quit the close goes through
  desktop_.request_close("main");
  EXPECT_FALSE(desktop_.has_window("main"));
  windows_.show_main_window();  // no window any more: nothing to show, no fault
}

TEST_F(AppWindowsTest, ThePersonIsInTheMainWindowOnlyWhenItIsInFrontAndFocused) {
  start(windows_);
  EXPECT_TRUE(windows_.user_is_in_main_window());
  desktop_.switch_to_app(kEditor);
  EXPECT_FALSE(windows_.user_is_in_main_window());
  desktop_.focus_window("main");
  desktop_.minimise("main");
  EXPECT_FALSE(windows_.user_is_in_main_window());
  desktop_.switch_to_app(std::nullopt);
  EXPECT_FALSE(windows_.user_is_in_main_window());
}

TEST_F(AppWindowsTest, ThePanelsAreBuiltHiddenSomeTimeAfterTheMainPageLoaded) {
  // A second AppWindows on the same desktop, with no delay; windows_ stays idle in this test, so
  // each window here belongs to this one.
  AppWindows windows(desktop_, events_, 0ms);
  ASSERT_TRUE(windows.build_main_window().has_value());
  EXPECT_FALSE(desktop_.has_window("capture"));
  desktop_.finish_loading("main");
  // The timer fires on a thread of its own and posts the build to the main thread, so the test has
  // to run the desktop until it arrives.
  ASSERT_TRUE(desktop_.run_until(
      [&] { return desktop_.has_window("capture") && desktop_.has_window("find"); }));
  EXPECT_FALSE(desktop_.is_window_visible("capture"));
  EXPECT_FALSE(desktop_.is_window_visible("find"));
  EXPECT_TRUE(desktop_.is_window_focused("main"));

  // A reload of the main page schedules another pre-build, which leaves the
  // existing panels alone: their loaded pages stay loaded.
  desktop_.finish_loading("capture");
  ASSERT_TRUE(windows.capture_panel_ready());
  // With the find panel gone, its return proves that the second pre-build ran. It visits the
  // capture panel first, so by then it has passed over it; a rebuild would have cleared its loaded
  // flag.
  desktop_.destroy_window("find");
  desktop_.finish_loading("main");
  ASSERT_TRUE(desktop_.run_until([&] { return desktop_.has_window("find"); }));
  EXPECT_TRUE(windows.capture_panel_ready());
}

TEST_F(AppWindowsTest, APanelThatCannotBePreparedIsReportedAndTheOtherIsStillBuilt) {
  start(windows_);
  // Capture is built first, so its refusal also shows that the loop carries on to the find panel.
  desktop_.refuse_window("capture", "out of windows");
  ::testing::internal::CaptureStderr();
  windows_.prebuild_panels();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[panels] couldn't prepare the capture panel: out of windows\n");
  EXPECT_FALSE(desktop_.has_window("capture"));
  EXPECT_TRUE(desktop_.has_window("find"));
}

TEST_F(AppWindowsTest, SummoningFromAnotherAppHidesTheMainWindowAndDismissingGoesBack) {
  start(windows_);
  // From here 4242 is in front and the main window is still visible, so the summon notes 4242 and
  // hides the main window before the panel has anything to show.
  desktop_.switch_to_app(kEditor);
  windows_.show_panel(kCapturePanelSpec);
  EXPECT_FALSE(desktop_.is_window_visible("main"));
  EXPECT_FALSE(desktop_.is_window_visible("capture"));  // shown once its page has loaded
  desktop_.finish_loading("capture");
  EXPECT_TRUE(desktop_.is_window_visible("capture"));
  EXPECT_TRUE(desktop_.is_window_focused("capture"));
  EXPECT_THAT(event_names("velmo:panel-shown"), IsEmpty());  // its page knows it is new

  windows_.hide_panel("capture");
  EXPECT_FALSE(desktop_.is_window_visible("capture"));
  EXPECT_THAT(event_names("velmo:panel-hidden"), ElementsAre("capture"));
  EXPECT_THAT(desktop_.activations(), ElementsAre(kEditor));
  EXPECT_EQ(desktop_.frontmost_app(), kEditor);
  // The main window is back behind the editor, without the focus.
  EXPECT_TRUE(desktop_.is_window_visible("main"));
  EXPECT_FALSE(desktop_.is_window_focused("main"));
}

TEST_F(AppWindowsTest, SummoningWhileInTheAppLeavesTheMainWindowAndReactivatesNothing) {
  start(windows_);
  // This process is in front, so no application is noted and the main window isn't hidden;
  // hide_panel() then has nothing to give back.
  summon(windows_, kFindPanelSpec);
  EXPECT_TRUE(desktop_.is_window_visible("main"));
  EXPECT_TRUE(desktop_.is_window_focused("find"));
  windows_.hide_panel("find");
  EXPECT_THAT(desktop_.activations(), IsEmpty());
  EXPECT_TRUE(desktop_.is_window_visible("main"));
}

TEST_F(AppWindowsTest, SummoningAVisiblePanelFocusesItAndNeverHidesIt) {
  start(windows_);
  summon(windows_, kFindPanelSpec);
  // Takes the focus from the find panel but leaves it visible, which is the case that only
  // focuses.
  desktop_.focus_window("main");
  windows_.show_panel(kFindPanelSpec);
  EXPECT_TRUE(desktop_.is_window_visible("find"));
  EXPECT_TRUE(desktop_.is_window_focused("find"));
  EXPECT_EQ(desktop_.window("find")->shown, 1);
}

TEST_F(AppWindowsTest, ALoadedHiddenPanelIsCentredShownAndToldSo) {
  start(windows_);
  summon(windows_, kCapturePanelSpec);
  windows_.hide_panel("capture");
  // Counted after the first summon, whose showing came from the load callback without a call to
  // center_window(), so one more is what the second summon adds.
  const int centred = desktop_.window("capture")->centred;
  windows_.show_panel(kCapturePanelSpec);
  EXPECT_TRUE(desktop_.is_window_visible("capture"));
  EXPECT_TRUE(desktop_.is_window_focused("capture"));
  EXPECT_EQ(desktop_.window("capture")->centred, centred + 1);
  // One event for two summons: a page that has only just loaded isn't told.
  EXPECT_THAT(event_names("velmo:panel-shown"), ElementsAre("capture"));
}

TEST_F(AppWindowsTest, ASummonWhileThePageLoadsShowsItOnceAndOnlyRechecksWhereThePersonIs) {
  start(windows_);
  windows_.show_panel(kCapturePanelSpec);  // from inside the app: main stays
  EXPECT_TRUE(desktop_.is_window_visible("main"));
  desktop_.switch_to_app(kBrowser);
  // The window exists but isn't loaded, so this call only looks again at who is in front: it notes
  // 4343, hides the main window and leaves the showing to the load.
  windows_.show_panel(kCapturePanelSpec);  // still loading: now the person is elsewhere
  EXPECT_FALSE(desktop_.is_window_visible("main"));
  EXPECT_FALSE(desktop_.is_window_visible("capture"));
  desktop_.finish_loading("capture");
  EXPECT_TRUE(desktop_.is_window_visible("capture"));
  EXPECT_EQ(desktop_.window("capture")->shown, 1);
  EXPECT_THAT(event_names("velmo:panel-shown"), IsEmpty());
  // A later load of the same page (a reload) shows nothing again.
  windows_.hide_panel("capture");
  // show_on_load was used up by the first load, so this one changes nothing on the screen.
  desktop_.finish_loading("capture");
  EXPECT_FALSE(desktop_.is_window_visible("capture"));
  EXPECT_THAT(desktop_.activations(), ElementsAre(kBrowser));
}

TEST_F(AppWindowsTest, DismissingGoesBackToTheAppInFrontAtTheSummonNotTheLatest) {
  start(windows_);
  desktop_.switch_to_app(kEditor);
  summon(windows_, kFindPanelSpec);
  // Only a summon notes the application in front. Moving from 4242 to 4343 while the panel is up
  // leaves 4242 noted.
  desktop_.switch_to_app(kBrowser);  // the person looks elsewhere meanwhile
  windows_.hide_panel("find");
  EXPECT_THAT(desktop_.activations(), ElementsAre(kEditor));
}

TEST_F(AppWindowsTest, ChoosingANoteBringsTheMainWindowAndKeepsTheFocusInTheApp) {
  start(windows_);
  desktop_.switch_to_app(kEditor);
  summon(windows_, kFindPanelSpec);
  ASSERT_FALSE(desktop_.is_window_visible("main"));

  const FindOpen choice{"Inbox/a.md", 3, "three", false};
  // The find panel is hidden along the way with the focus return switched off, so 4242 is
  // forgotten, not activated, and the main window comes to the front instead of going behind the
  // editor.
  windows_.find_open_note(choice);
  EXPECT_TRUE(desktop_.is_window_visible("main"));
  EXPECT_TRUE(desktop_.is_window_focused("main"));
  EXPECT_FALSE(desktop_.is_window_visible("find"));
  const auto opened = events_.named("velmo:find-open");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].target, runtime::EventTarget::all());
  EXPECT_EQ(opened[0].payload, choice.to_json());
  EXPECT_THAT(event_names("velmo:panel-hidden"), ElementsAre("find"));
  EXPECT_THAT(desktop_.activations(), IsEmpty());

  // The editor was forgotten: a later summon from inside the app goes back
  // to nobody.
  summon(windows_, kCapturePanelSpec);
  windows_.hide_panel("capture");
  EXPECT_THAT(desktop_.activations(), IsEmpty());
  EXPECT_TRUE(desktop_.is_window_visible("main"));
}

TEST_F(AppWindowsTest, ADestroyedPanelHandsTheFocusBackAndIsBuiltAnewWhenSummoned) {
  start(windows_);
  EXPECT_FALSE(windows_.capture_panel_ready());
  desktop_.switch_to_app(kEditor);
  windows_.show_panel(kCapturePanelSpec);
  EXPECT_FALSE(windows_.capture_panel_ready());
  desktop_.finish_loading("capture");
  EXPECT_TRUE(windows_.capture_panel_ready());

  // Destruction goes through panel_destroyed(), not hide_panel(), yet must end the same way: 4242
  // activated, the main window back.
  desktop_.destroy_window("capture");
  EXPECT_FALSE(windows_.capture_panel_ready());
  EXPECT_THAT(desktop_.activations(), ElementsAre(kEditor));
  EXPECT_TRUE(desktop_.is_window_visible("main"));

  // Built anew with its flags cleared: shown only once the new page loads.
  desktop_.switch_to_app(kBrowser);
  windows_.show_panel(kCapturePanelSpec);
  ASSERT_TRUE(desktop_.has_window("capture"));
  EXPECT_FALSE(desktop_.is_window_visible("capture"));
  // False again although the earlier window had loaded: the flag speaks for the window that exists
  // now.
  EXPECT_FALSE(windows_.capture_panel_ready());
  desktop_.finish_loading("capture");
  EXPECT_TRUE(desktop_.is_window_visible("capture"));
  EXPECT_TRUE(windows_.capture_panel_ready());
}

TEST_F(AppWindowsTest, ADestroyedPanelThatWasNeverSummonedFromElsewhereActivatesNothing) {
  start(windows_);
  // Built without a summon, so there is neither a noted application nor a hidden main window, and
  // the destruction has nothing to undo.
  windows_.prebuild_panels();
  desktop_.destroy_window("find");
  EXPECT_THAT(desktop_.activations(), IsEmpty());
  EXPECT_TRUE(desktop_.is_window_focused("main"));
}

TEST_F(AppWindowsTest, APanelThatCannotBeBuiltWhenSummonedBringsTheHiddenMainWindowBack) {
  start(windows_);
  // With this refusal in place show_panel() hides the main window first, then fails to build, and
  // has to put it back behind the editor.
  desktop_.refuse_window("capture", "out of windows");
  desktop_.switch_to_app(kEditor);
  ::testing::internal::CaptureStderr();
  windows_.show_panel(kCapturePanelSpec);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // reported nowhere
  EXPECT_FALSE(desktop_.has_window("capture"));
  EXPECT_TRUE(desktop_.is_window_visible("main"));
  EXPECT_FALSE(desktop_.is_window_focused("main"));
  EXPECT_EQ(desktop_.frontmost_app(), kEditor);
}

TEST_F(AppWindowsTest, HidingAnythingButAPanelDoesNothing) {
  start(windows_);
  // "main" is a real window and "elsewhere" none at all; panel_of() turns both away before
  // anything is hidden or sent.
  windows_.hide_panel("main");
  windows_.hide_panel("elsewhere");
  EXPECT_TRUE(desktop_.is_window_visible("main"));
  EXPECT_THAT(event_names("velmo:panel-hidden"), IsEmpty());
}

}  // namespace
}  // namespace velmo::shell
