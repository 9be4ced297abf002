// The pages' own window buttons and dialogs in the real shell, on a
// desktop with a window manager (virtual_desktop.sh with
// VELMO_WINDOW_MANAGER): the main page minimises, maximises and closes its
// window, moves it by its title row, opens the folder chooser (which
// Escape closes as Cancel) and paints the window dark; revealing a file
// asks the session's file manager.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/gio_opener.h"
#include "shell/real_shell_testing.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace velmo::shell {
namespace {

using namespace testing;

constexpr char kMainTitle[] = "Velmo";

// Finds the main window and turns the loop until it is visible, its page has loaded and it has the
// focus. Gives nullptr when there is no such window or the wait runs out, so callers must assert
// on it before use.
GtkWindow* shown_main_window() {
  GtkWindow* main = window_titled(kMainTitle);
  if (main == nullptr) return nullptr;
  const bool ready = turn_until([&] {
    return gtk_widget_get_visible(GTK_WIDGET(main)) && !webkit_web_view_is_loading(view_of(main)) &&
           gtk_window_is_active(main);
  });
  return ready ? main : nullptr;
}

// Calls the shell's `service` `operation` from the main page and answers
// the bridge's envelope, {"ok":..., "value"|"error":...}.
Json call_from_page(GtkWindow* main, const std::string& service, const std::string& operation,
                    const Json& args = Json::object()) {
  auto answer = run_in_view(view_of(main), R"(
    const reply = await window.webkit.messageHandlers.velmo.postMessage(args);
    return JSON.parse(reply);
  )",
                            Json{{"service", service}, {"operation", operation}, {"args", args}});
  // A failed call is recorded here and then yields a null Json, which equals no envelope, so the
  // caller's comparison fails too instead of reading a missing value.
  EXPECT_TRUE(answer.has_value()) << answer.error();
  return answer.value_or(Json());
}

GdkWindowState state_of(GtkWindow* window) {
  return gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(window)));
}

// The visible top-level window titled `title`, whatever it holds.
GtkWindow* toplevel_titled(const char* title) {
  // The caller owns the list but not the windows in it, so only the list is freed. If several
  // visible windows share the title, the last one in the list is returned.
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = all; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const char* its = gtk_window_get_title(window);
    // An untitled window has a null title, which must be ruled out before the string is built.
    if (its != nullptr && std::string(its) == title && gtk_widget_get_visible(GTK_WIDGET(window))) {
      found = window;
    }
  }
  g_list_free(all);
  return found;
}

// The envelope of a call that succeeded and has no result to give.
const Json kOkNull = {{"ok", true}, {"value", nullptr}};

// Each step leaves the window as the next one needs it: maximised, restored, minimised, brought
// back, hidden and shown again. The order therefore matters, and the last reopen leaves a visible
// window for the tests that follow.
TEST(PageServicesTest, TheWindowButtonsActOnTheMainWindow) {
  GtkWindow* main = shown_main_window();
  ASSERT_NE(main, nullptr) << "the main window was never shown";

  EXPECT_EQ(call_from_page(main, "window", "toggle-maximize"), kOkNull);
  // The window manager changes the state some time after the call is answered, so the state is
  // polled while the loop turns rather than read once.
  EXPECT_TRUE(turn_until([&] { return gtk_window_is_maximized(main); })) << "not maximised";
  // The title row's own toggle is a separate operation; as the window is maximised now, it has to
  // restore it.
  EXPECT_EQ(call_from_page(main, "window", "drag-region-toggle-maximize"), kOkNull);
  EXPECT_TRUE(turn_until([&] { return !gtk_window_is_maximized(main); })) << "not restored";

  EXPECT_EQ(call_from_page(main, "window", "minimize"), kOkNull);
  EXPECT_TRUE(turn_until([&] { return (state_of(main) & GDK_WINDOW_STATE_ICONIFIED) != 0; }))
      << "not minimised";
  // Reopening must bring back a minimised window here, and a hidden one further down.
  app().reopen();
  ASSERT_TRUE(turn_until([&] { return (state_of(main) & GDK_WINDOW_STATE_ICONIFIED) == 0; }));

  // Closing the main window only hides it (no quit is under way).
  EXPECT_EQ(call_from_page(main, "window", "close"), kOkNull);
  EXPECT_TRUE(turn_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(main)); }));
  app().reopen();
  ASSERT_NE(shown_main_window(), nullptr);
}

TEST(PageServicesTest, ADragFromTheTitleRowMovesTheWindow) {
  GtkWindow* main = shown_main_window();
  ASSERT_NE(main, nullptr);
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(main));
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window));
  int x0 = 0, y0 = 0;
  // The origin is in root window coordinates, the same ones the faked pointer events use, so the
  // two can be compared directly.
  gdk_window_get_origin(gdk_window, &x0, &y0);
  const int width = gdk_window_get_width(gdk_window);

  // Press on the middle of the title row, move, release: as a person does.
  auto pointer_to = [&](int x, int y) {
    // Screen -1 means the screen the pointer is on. The flush sends the request at once; otherwise
    // it could sit in Xlib's buffer.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
  };
  // Half the width across and 12 pixels below the top edge.
  const int grab_x = x0 + width / 2, grab_y = y0 + 12;
  pointer_to(grab_x, grab_y);
  // A condition that is never true makes turn_until simply run the loop for the given time, so the
  // page can handle the motion before the button goes down.
  turn_until([] { return false; }, std::chrono::seconds(1));
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  turn_until([] { return false; }, std::chrono::seconds(1));
  // Ten small steps of 12 pixels left and 8 down, 120 and 80 in all, with the loop turned and a 30
  // ms pause after each, so that the move is seen as a drag and not as one jump.
  for (int step = 1; step <= 10; ++step) {
    pointer_to(grab_x - 12 * step, grab_y + 8 * step);
    turn_until([] { return false; }, std::chrono::seconds(0));
    g_usleep(30 * 1000);
  }
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  // The pointer travelled 120 left and 80 down; asking for only 100 and 60 leaves 20 pixels each
  // way for movement lost before the drag takes hold.
  EXPECT_TRUE(turn_until(
      [&] {
        int x = 0, y = 0;
        gdk_window_get_origin(gdk_window, &x, &y);
        return x <= x0 - 100 && y >= y0 + 60;
      },
      std::chrono::seconds(10)))
      << "the window did not follow the pointer";
}

TEST(PageServicesTest, TheFolderChooserOpensAndEscapeCancelsIt) {
  GtkWindow* main = shown_main_window();
  ASSERT_NE(main, nullptr);
  constexpr char kTitle[] = "Choose the Test Folder";
  // The call is answered only once the chooser closes.
  auto started = run_in_view(view_of(main), R"(
    window.testChoice = window.webkit.messageHandlers.velmo.postMessage(
        {service: "dialog", operation: "open", args: {title: args}});
    return true;
  )",
                             kTitle);
  ASSERT_TRUE(started.has_value()) << started.error();
  GtkWindow* chooser = nullptr;
  // The assignment inside the condition keeps the window that ended the wait, for the checks
  // below.
  ASSERT_TRUE(turn_until([&] { return (chooser = toplevel_titled(kTitle)) != nullptr; }))
      << "no folder chooser titled " << kTitle;
  // The chooser must belong to the main window and block it while open.
  EXPECT_EQ(gtk_window_get_transient_for(chooser), main);
  EXPECT_TRUE(gtk_window_get_modal(chooser));

  // A faked key goes to whichever window has the focus, so pressing Escape before the chooser is
  // active could send it to the main window.
  ASSERT_TRUE(turn_until([&] { return gtk_window_is_active(chooser); }));
  // The key, as the keyboard sends it to the window with the focus.
  Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(GTK_WIDGET(chooser)));
  // XTest takes key codes, which depend on the keyboard mapping, so the symbol is translated
  // first.
  const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
  XTestFakeKeyEvent(display, escape, True, CurrentTime);
  XTestFakeKeyEvent(display, escape, False, CurrentTime);
  XFlush(display);
  EXPECT_TRUE(turn_until([&] { return toplevel_titled(kTitle) == nullptr; }))
      << "Escape did not close the chooser";
  // With the chooser gone the parked promise can settle; a cancelled choice is a success whose
  // value is null, not an error.
  auto answer = run_in_view(view_of(main), "return JSON.parse(await window.testChoice);");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, kOkNull);
}

TEST(PageServicesTest, SetThemeDarkPaintsTheWindowsBackgroundDark) {
  GtkWindow* main = shown_main_window();
  ASSERT_NE(main, nullptr);
  auto background = [&] {
    // GDK gives each channel as a fraction from 0 to 1. Adding 0.5 before the cast rounds to the
    // nearest step, so a stored 31.99 still reads as 32 rather than 31.
    GdkRGBA colour{};
    webkit_web_view_get_background_color(view_of(main), &colour);
    return std::to_string(static_cast<int>(colour.red * 255 + 0.5)) + "," +
           std::to_string(static_cast<int>(colour.green * 255 + 0.5)) + "," +
           std::to_string(static_cast<int>(colour.blue * 255 + 0.5));
  };
  EXPECT_EQ(call_from_page(main, "window", "set-theme", {{"theme", "dark"}}), kOkNull);
  EXPECT_EQ(background(), "32,32,32");
  // Going back to light shows that the colour follows each call, and leaves the window light for
  // later tests.
  EXPECT_EQ(call_from_page(main, "window", "set-theme", {{"theme", "light"}}), kOkNull);
  EXPECT_EQ(background(), "247,247,245");
  // Not granted: refused with its text, nothing changes.
  EXPECT_EQ(call_from_page(main, "window", "set-title", {{"title", "x"}}),
            (Json{{"ok", false}, {"error", "window set-title is not allowed"}}));
  EXPECT_STREQ(gtk_window_get_title(main), kMainTitle);
}

TEST(PageServicesTest, RevealAsksTheFileManagerToShowTheItem) {
  RecordingFileManager manager;
  ASSERT_TRUE(manager.owned()) << "could not own the file manager's name on the session bus";
  const char* work = std::getenv("WORK");
  ASSERT_NE(work, nullptr);
  // The spaces and "#" have to be escaped in a URI; an unescaped "#" would start a fragment and
  // cut the name short.
  const std::string item = std::string(work) + "/home/Exported note #1.pdf";
  ASSERT_TRUE(g_file_set_contents(item.c_str(), "%PDF", -1, nullptr));

  platform::GioOpener opener;
  auto revealed = opener.reveal_path(item);
  ASSERT_TRUE(revealed.has_value()) << revealed.error();
  g_autoptr(GFile) file = g_file_new_for_path(item.c_str());
  g_autofree gchar* uri = g_file_get_uri(file);
  EXPECT_EQ(manager.shown(), std::vector<std::string>{uri});

  // A missing file has to fail with its path in the text, and before the file manager is asked:
  // the count below stays at the one earlier request.
  auto missing = opener.reveal_path(std::string(work) + "/home/gone.pdf");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::string(work) + "/home/gone.pdf: Not found");
  EXPECT_EQ(manager.shown().size(), 1u);
}

}  // namespace
}  // namespace velmo::shell

// The tests need a running shell around them, so they start through run_real_shell_tests instead
// of gtest's stock main.
int main(int argc, char** argv) {
  return velmo::shell::testing::run_real_shell_tests(argc, argv,
                                                     "app.velmo.Velmo.PageServicesTest");
}
