// The welcome screen in the real shell, on a desktop with a window manager
// (virtual_desktop.sh with VELMO_WINDOW_MANAGER): a first start shows it
// painted, and its own window buttons and title row act on the window
// when a real pointer presses them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "shell/real_shell_testing.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace velmo::shell {
namespace {

using namespace std::chrono_literals;
using namespace testing;

constexpr char kMainTitle[] = "Velmo";

GtkWindow* shown_welcome_window() {
  GtkWindow* main = window_titled(kMainTitle);
  if (main == nullptr) return nullptr;
  const bool ready = turn_until([&] {
    return gtk_widget_get_visible(GTK_WIDGET(main)) && !webkit_web_view_is_loading(view_of(main)) &&
           gtk_window_is_active(main);
  });
  if (!ready) return nullptr;
  const bool welcome = turn_until([&] {
    auto found =
        run_in_view(view_of(main), "return document.querySelector('.welcome__lockup') !== null;");
    return found.has_value() && *found == true;
  });
  return welcome ? main : nullptr;
}

struct Point {
  int x = 0;
  int y = 0;
};

// The screen point at the middle of the page element `selector`, or at
// `from_right` pixels left of its right edge; nullopt when it is not there.
std::optional<Point> screen_point_of(GtkWindow* window, const std::string& selector,
                                     int from_right = -1) {
  auto box = run_in_view(view_of(window), R"(
    const element = document.querySelector(args.selector);
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return {x: args.fromRight < 0 ? r.left + r.width / 2 : r.right - args.fromRight,
            y: r.top + r.height / 2};
  )",
                         Json{{"selector", selector}, {"fromRight", from_right}});
  if (!box.has_value() || !box->is_object()) return std::nullopt;
  int x0 = 0, y0 = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x0, &y0);
  return Point{x0 + static_cast<int>((*box)["x"].get<double>()),
               y0 + static_cast<int>((*box)["y"].get<double>())};
}

Display* display_of(GtkWindow* window) {
  return GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
}

// Moves the pointer to `at` and lets the page see it arrive.
void pointer_to(Display* display, Point at) {
  XTestFakeMotionEvent(display, -1, at.x, at.y, CurrentTime);
  XFlush(display);
  turn_until([] { return false; }, 0s);
  g_usleep(30 * 1000);
}

void button(Display* display, bool down) {
  XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
  XFlush(display);
  turn_until([] { return false; }, 0s);
}

// A click of the page's window button labelled `label`, as a person
// gives it.
void click_window_button(GtkWindow* window, const std::string& label) {
  auto at = screen_point_of(window, "[aria-label='" + label + "']");
  ASSERT_TRUE(at.has_value()) << "no button " << label << " on the welcome screen";
  Display* display = display_of(window);
  pointer_to(display, *at);
  turn_until([] { return false; }, 1s);  // the page sees the pointer arrive
  button(display, true);
  g_usleep(50 * 1000);
  button(display, false);
}

GdkWindowState state_of(GtkWindow* window) {
  return gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(window)));
}

TEST(WelcomeScreenTest, AFirstStartPaintsTheWelcomeScreen) {
  GtkWindow* main = shown_welcome_window();
  ASSERT_NE(main, nullptr) << "the welcome screen was never shown";
  // The wordmark, the buttons and their type are far more than a blank
  // page's colours.
  Drawing drawing;
  GdkPixbuf* shot = nullptr;
  const bool drawn = turn_until(
      [&] {
        if (shot != nullptr) g_object_unref(shot);
        // On the virtual display the view shows a new frame only once the
        // page has run its frames; two, then look.
        (void)run_in_view(view_of(main), R"(
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));)");
        shot = snapshot(main);
        if (shot == nullptr) return false;
        drawing = measure(shot);
        return drawing.colours >= 20 && drawing.dominant_share < 0.98;
      },
      20s);
  if (const char* keep = std::getenv("VELMO_WELCOME_SNAPSHOT"); keep != nullptr && shot) {
    gdk_pixbuf_save(shot, keep, "png", nullptr, nullptr);
  }
  if (shot != nullptr) g_object_unref(shot);
  EXPECT_TRUE(drawn) << drawing.colours << " colours, the most frequent on "
                     << drawing.dominant_share << " of the window";
}

TEST(WelcomeScreenTest, ItsWindowButtonsActOnTheWindow) {
  GtkWindow* main = shown_welcome_window();
  ASSERT_NE(main, nullptr);

  click_window_button(main, "Toggle maximize");
  EXPECT_TRUE(turn_until([&] { return gtk_window_is_maximized(main); }, 10s)) << "not maximised";
  click_window_button(main, "Toggle maximize");
  EXPECT_TRUE(turn_until([&] { return !gtk_window_is_maximized(main); }, 10s)) << "not restored";

  click_window_button(main, "Minimize window");
  EXPECT_TRUE(turn_until([&] { return (state_of(main) & GDK_WINDOW_STATE_ICONIFIED) != 0; }, 10s))
      << "not minimised";
  app().reopen();
  ASSERT_TRUE(turn_until([&] { return (state_of(main) & GDK_WINDOW_STATE_ICONIFIED) == 0; }));

  // Closing the main window only hides it.
  click_window_button(main, "Close window");
  EXPECT_TRUE(turn_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(main)); }, 10s))
      << "not hidden";
  app().reopen();
  ASSERT_NE(shown_welcome_window(), nullptr);
}

TEST(WelcomeScreenTest, ADragFromItsTitleRowMovesTheWindow) {
  GtkWindow* main = shown_welcome_window();
  ASSERT_NE(main, nullptr);
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(main));
  int x0 = 0, y0 = 0;
  gdk_window_get_origin(gdk_window, &x0, &y0);
  // Right of the window buttons, on the row's bare drag region.
  auto grab = screen_point_of(main, ".welcome > .title-row", 80);
  ASSERT_TRUE(grab.has_value()) << "the welcome screen has no title row";
  Display* display = display_of(main);
  pointer_to(display, *grab);
  turn_until([] { return false; }, 1s);
  button(display, true);
  turn_until([] { return false; }, 1s);
  for (int step = 1; step <= 10; ++step) {
    pointer_to(display, {grab->x - 12 * step, grab->y + 8 * step});
  }
  button(display, false);
  EXPECT_TRUE(turn_until(
      [&] {
        int x = 0, y = 0;
        gdk_window_get_origin(gdk_window, &x, &y);
        return x <= x0 - 100 && y >= y0 + 60;
      },
      10s))
      << "the window did not follow the pointer";
}

}  // namespace
}  // namespace velmo::shell

int main(int argc, char** argv) {
  return velmo::shell::testing::run_real_shell_tests(argc, argv,
                                                     "app.velmo.Velmo.WelcomeScreenTest");
}
