// The real shell's three windows on a desktop with a window manager
// (virtual_desktop.sh with VELMO_WINDOW_MANAGER): the main window appears
// once its page has loaded and closing it hides it; the panels are built a
// few seconds later; a panel summoned while another application is in
// front comes to the front and, dismissed, hands the focus back to it.
//
// The other application is this program again, started with --other-app:
// a plain window of a process of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "shell/app_icon.h"
#include "shell/app_windows.h"
#include "shell/real_shell_testing.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace velmo::shell {
namespace {

using namespace std::chrono_literals;
using namespace testing;

constexpr char kMainTitle[] = "Velmo";
constexpr char kCaptureTitle[] = "Velmo — Quick Capture";
constexpr char kFindTitle[] = "Velmo — Find";
constexpr char kOtherTitle[] = "Another application";

GPid g_other = 0;  // the other application's process, once started

bool visible(GtkWindow* window) {
  return window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window));
}

bool in_front(std::int32_t pid) { return desktop().frontmost_app() == pid; }

std::int32_t self() { return static_cast<std::int32_t>(::getpid()); }

// The width and height of the first icon the window offers the window
// manager (_NET_WM_ICON); none when it offers none.
std::optional<std::pair<long, long>> icon_offered(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (native == nullptr) return std::nullopt;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(native));
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, GDK_WINDOW_XID(native),
                                        XInternAtom(display, "_NET_WM_ICON", False), 0, 2, False,
                                        XA_CARDINAL, &type, &format, &count, &left, &data);
  std::optional<std::pair<long, long>> size;
  if (status == Success && format == 32 && count == 2) {
    const auto* numbers = reinterpret_cast<const long*>(data);  // Xlib's 32-bit items
    size = std::pair{numbers[0], numbers[1]};
  }
  if (data != nullptr) XFree(data);
  return size;
}

// Starts the other application and waits until the window manager has
// given it the focus.
void start_other_app() {
  if (g_other != 0) return;
  gchar* argv[] = {const_cast<gchar*>("/proc/self/exe"), const_cast<gchar*>("--other-app"),
                   nullptr};
  GError* error = nullptr;
  ASSERT_TRUE(
      g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &g_other, &error))
      << error->message;
  ASSERT_TRUE(turn_until([] { return in_front(g_other); }))
      << "the other application never came to the front";
}

TEST(RealWindowsTest, TheMainWindowAppearsOnceItsPageHasLoaded) {
  GtkWindow* main = window_titled(kMainTitle);
  ASSERT_NE(main, nullptr);
  // The tests start as soon as setup is done: the page is still loading.
  EXPECT_FALSE(visible(main));
  ASSERT_TRUE(turn_until([&] {
    return visible(main) && !webkit_web_view_is_loading(view_of(main)) &&
           gtk_window_is_active(main) && in_front(self());
  })) << "the main window was never shown with the focus";
  EXPECT_TRUE(app().windows().user_is_in_main_window());
}

TEST(RealWindowsTest, ClosingTheMainWindowHidesIt) {
  GtkWindow* main = window_titled(kMainTitle);
  ASSERT_TRUE(visible(main));
  gtk_window_close(main);
  ASSERT_TRUE(turn_until([&] { return !visible(main); }));
  EXPECT_EQ(window_titled(kMainTitle), main);  // still there, only hidden
  app().reopen();
  EXPECT_TRUE(turn_until([&] { return visible(main) && gtk_window_is_active(main); }));
}

TEST(RealWindowsTest, TheMainWindowOffersVelmosIconToTheWindowManager) {
  GtkWindow* main = window_titled(kMainTitle);
  ASSERT_TRUE(visible(main));
  EXPECT_EQ(icon_offered(main), std::pair(long{kAppIconSize}, long{kAppIconSize}));
}

TEST(RealWindowsTest, ThePanelsAreBuiltHiddenAFewSecondsAfterTheMainPage) {
  ASSERT_TRUE(turn_until([] {
    return window_titled(kCaptureTitle) != nullptr && window_titled(kFindTitle) != nullptr;
  })) << "the panels were never built";
  EXPECT_FALSE(visible(window_titled(kCaptureTitle)));
  EXPECT_FALSE(visible(window_titled(kFindTitle)));
  EXPECT_TRUE(turn_until([] { return app().windows().capture_panel_ready(); }));
}

TEST(RealWindowsTest, TheCapturePanelComesToTheFrontAndHandsTheFocusBack) {
  start_other_app();
  GtkWindow* main = window_titled(kMainTitle);
  GtkWindow* capture = window_titled(kCaptureTitle);
  ASSERT_NE(capture, nullptr);

  app().windows().show_panel(kCapturePanelSpec);  // as the global shortcut does
  ASSERT_TRUE(turn_until([&] {
    return visible(capture) && gtk_window_is_active(capture) && in_front(self());
  })) << "the panel never came to the front";
  EXPECT_FALSE(visible(main));  // summoned from elsewhere: the main window steps aside

  // Its size and attributes: no frame of the system's, above other windows.
  int width = 0, height = 0;
  gtk_window_get_size(capture, &width, &height);
  EXPECT_EQ(width, 560);
  EXPECT_EQ(height, 220);
  EXPECT_FALSE(gtk_window_get_decorated(capture));
  // What the screen shows of it has that size too.
  GdkPixbuf* shot = snapshot(capture);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(shot), 560);
  EXPECT_EQ(gdk_pixbuf_get_height(shot), 220);
  g_object_unref(shot);
  // And it shows what its page draws.
  const auto painted = wait_for_painted_page(capture);
  EXPECT_TRUE(painted.has_value()) << painted.error();
  EXPECT_TRUE(turn_until([&] {
    return (gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(capture))) &
            GDK_WINDOW_STATE_ABOVE) != 0;
  }));

  // Dismissed by its own page, as its Escape key does.
  const auto hidden = run_in_view(view_of(capture), R"(
    const told = new Promise((resolve) => {
      addEventListener("velmo:panel-hidden", () => resolve(true), {once: true});
      setTimeout(() => resolve(false), 10000);
    });
    const answer = await window.webkit.messageHandlers.velmo.postMessage({command: "hide_panel"});
    return {answer: JSON.parse(answer), told: await told};
  )");
  ASSERT_TRUE(hidden.has_value()) << hidden.error();
  EXPECT_EQ((*hidden)["answer"], (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ((*hidden)["told"], true);
  EXPECT_TRUE(turn_until([&] { return !visible(capture) && in_front(g_other); }))
      << "the focus did not go back to the other application";
  // The main window is back, behind the other application.
  EXPECT_TRUE(turn_until([&] { return visible(main); }));
  EXPECT_FALSE(gtk_window_is_active(main));
}

TEST(RealWindowsTest, ADestroyedPanelIsBuiltAgainWhenSummoned) {
  start_other_app();
  GtkWindow* old = window_titled(kCaptureTitle);
  ASSERT_NE(old, nullptr);
  gtk_widget_destroy(GTK_WIDGET(old));
  EXPECT_EQ(window_titled(kCaptureTitle), nullptr);
  EXPECT_FALSE(app().windows().capture_panel_ready());

  app().windows().show_panel(kCapturePanelSpec);
  GtkWindow* capture = nullptr;
  ASSERT_TRUE(turn_until([&] {
    capture = window_titled(kCaptureTitle);
    return visible(capture) && gtk_window_is_active(capture) && in_front(self());
  })) << "the panel was not built and shown again";
  EXPECT_TRUE(app().windows().capture_panel_ready());
  EXPECT_EQ(icon_offered(capture), std::pair(long{kAppIconSize}, long{kAppIconSize}));
  const auto painted = wait_for_painted_page(capture);
  EXPECT_TRUE(painted.has_value()) << painted.error();

  app().windows().hide_panel(kCapturePanel);
  EXPECT_TRUE(turn_until([&] { return !visible(capture) && in_front(g_other); }));
}

// The other application: one plain window, until it is ended.
int run_other_app(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kOtherTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

}  // namespace
}  // namespace velmo::shell

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--other-app") {
    return velmo::shell::run_other_app(argc, argv);
  }
  const int status =
      velmo::shell::testing::run_real_shell_tests(argc, argv, "app.velmo.Velmo.WindowsTest");
  if (velmo::shell::g_other != 0) {
    kill(velmo::shell::g_other, SIGTERM);
    waitpid(velmo::shell::g_other, nullptr, 0);
    g_spawn_close_pid(velmo::shell::g_other);
  }
  return status;
}
