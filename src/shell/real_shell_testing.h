// Test support for the real shell: the app on its GTK desktop with real web
// views, run on the display virtual_desktop.sh gives it. A test program's
// main calls run_real_shell_tests, which starts the app and runs every test
// inside its event loop once setup has built the main window; every wait
// turns the loop and is bounded.
#ifndef VELMO_SHELL_REAL_SHELL_TESTING_H_
#define VELMO_SHELL_REAL_SHELL_TESTING_H_

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/gtk_desktop.h"
#include "shell/app.h"

namespace velmo::shell::testing {

using Json = nlohmann::json;

// The running app and its desktop, for the tests.
App& app();
platform::GtkDesktop& desktop();

// Starts the app under the application id `app_id` (one of its own, so
// that a running app never takes the test's launch), lets `prepare` adjust
// it before it is configured, and runs every test inside its loop.
// Answers main's exit status.
int run_real_shell_tests(int argc, char** argv, const char* app_id,
                         const std::function<void(App&)>& prepare = {});

// Turns the main loop until `done` holds or `limit` passes; answers whether
// `done` held.
bool turn_until(const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(60));

// The app's window titled `title` that holds a web view, visible or not;
// null when there is none.
GtkWindow* window_titled(const char* title);
WebKitWebView* view_of(GtkWindow* window);

// Runs `body` in the page of `view` as the body of an async function (it
// may await; `args` is its one parameter) and answers what it returns, as
// JSON.
std::expected<Json, std::string> run_in_view(WebKitWebView* view, const std::string& body,
                                             const Json& args = {});

// What a snapshot of a window shows, in numbers.
struct Drawing {
  std::size_t colours = 0;    // distinct colours
  double dominant_share = 1;  // of the most frequent colour
  double mean_luminance = 0;  // 0 black .. 1 white
};
Drawing measure(GdkPixbuf* shot);

// A file manager on the session bus that only records what it was asked
// to show; it serves on a thread and connection of its own, so the app's
// blocking call reaches it.
class RecordingFileManager {
 public:
  RecordingFileManager();
  ~RecordingFileManager();
  // Whether it holds the file manager's name on the bus.
  bool owned();
  // The addresses it was asked to show, in order.
  std::vector<std::string> shown();

 private:
  void serve();

  GMainLoop* loop_ = nullptr;
  std::mutex mu_;  // guards the members below
  std::condition_variable ready_;
  bool owned_ = false;
  bool failed_ = false;
  std::vector<std::string> shown_;
  std::jthread thread_;  // last: joined before the rest goes
};

// A snapshot of the window as the screen shows it; null when it has none.
GdkPixbuf* snapshot(GtkWindow* window);

// Waits until the screen shows what the window's page draws now: the page
// counts itself visible, covers itself with a marker colour for a moment,
// and snapshots of the window show that colour. Answers what was missing
// when that does not happen within a generous bound.
std::expected<void, std::string> wait_for_painted_page(GtkWindow* window);

}  // namespace velmo::shell::testing

#endif  // VELMO_SHELL_REAL_SHELL_TESTING_H_
