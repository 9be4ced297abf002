/*
 * Runs a gtest program inside the event loop of the real GTK app and gives its tests ways to wait,
 * run script in a page and look at pixels on screen. run_real_shell_tests keeps the desktop and
 * the app on its own stack, publishes them through two file-level pointers and queues the tests as
 * an idle callback, so a test body already sits inside a loop callback. Waiting therefore means
 * turning the default context again from within: turn_until does that, and run_in_view and
 * wait_for_painted_page build on it. The recording file manager stays off this loop, with its own
 * thread and context.
 */
#include "shell/real_shell_testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "platform/linux/gtk_page_services.h"
#include "runtime/paths.h"
#include "runtime/timings.h"
#include "shell/app_context.h"
#include "shell/command_table.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace velmo::shell::testing {
namespace {

// Both pointers refer to locals of run_real_shell_tests and are set only between configure() and
// the end of the loop, so app() and desktop() may be called only from code running in that span.
App* g_app = nullptr;
platform::GtkDesktop* g_desktop = nullptr;

// The window that `window`'s _NET_SUPPORTING_WM_CHECK names; None when it
// names none or the window is gone.
Window supporting_wm_check(Display* display, Window window) {
  const Atom property = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  GdkDisplay* gdk_display = gdk_display_get_default();
  // The window may vanish before the request reaches the server. Without the trap the resulting X
  // error would end the process; popping it turns the error into a failed lookup.
  gdk_x11_display_error_trap_push(gdk_display);
  const int status = XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &after, &data);
  const bool failed = gdk_x11_display_error_trap_pop(gdk_display) != 0;
  Window named = None;
  // Xlib hands format 32 items over as unsigned longs, even where a long has 64 bits, hence the
  // cast to that type and not to a 32-bit one.
  if (!failed && status == Success && data != nullptr && format == 32 && count == 1) {
    named = static_cast<Window>(*reinterpret_cast<const unsigned long*>(data));
  }
  // Freed apart from the checks above, since Xlib can allocate a buffer even when the property
  // does not have the wanted shape.
  if (data != nullptr) XFree(data);
  return named;
}

// Waits until a window manager has announced itself on the root window: a
// window named by the root's _NET_SUPPORTING_WM_CHECK that names itself.
// Read directly rather than through GDK, which would remember a missing
// window manager for a while. Windows mapped before the manager runs are
// taken over by it later, unmapped and mapped again, and the focus it hands
// out depends on who asked first.
bool wait_for_window_manager(std::chrono::seconds limit) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const Window root = DefaultRootWindow(display);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const Window check = supporting_wm_check(display, root);
    // The root property alone is not enough: a manager that has exited can leave it behind, naming
    // a window that is gone. Asking the named window as well rules that out.
    if (check != None && supporting_wm_check(display, check) == check) return true;
    g_usleep(20 * 1000);
  }
  return false;
}

}  // namespace

App& app() { return *g_app; }
platform::GtkDesktop& desktop() { return *g_desktop; }

// Builds everything in dependency order and tears it down in reverse, the app before the page
// services and the desktop it was built with. Failures before the loop print their reason and
// return 1 without running a test.
int run_real_shell_tests(int argc, char** argv, const char* app_id,
                         const std::function<void(App&)>& prepare) {
  ::testing::InitGoogleTest(&argc, argv);
  runtime::timings::start();
  if (!platform::GtkDesktop::display_available()) {
    std::fprintf(stderr, "no display: run this test through virtual_desktop.sh\n");
    return 1;
  }
  // An unset or empty variable means no manager is expected, so the wait is skipped instead of
  // running into its 60 second limit.
  if (const char* manager = std::getenv("VELMO_WINDOW_MANAGER");
      manager != nullptr && *manager != '\0' &&
      !wait_for_window_manager(std::chrono::seconds(60))) {
    std::fprintf(stderr, "the window manager %s never announced itself\n", manager);
    return 1;
  }
  auto context = make_app_context_on_own_thread();
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 1;
  }
  platform::GtkDesktop desktop(app_id);
  platform::GtkPageServices page_services(desktop);
  App app(desktop, runtime::PathService(runtime::PathEnvironment::current()), std::move(*context),
          command_table());
  app.set_page_services(page_services.services());
  // The default argument is an empty function, and calling one would throw.
  if (prepare) prepare(app);
  app.configure();
  g_app = &app;
  g_desktop = &desktop;
  // Starts as failure, so a loop that ends before the tests finish, for instance on a terminate
  // signal, is not reported as a pass.
  int result = 1;
  // Named here because the idle callback receives only its address: it has to outlive the loop.
  // Quitting from inside it is what lets desktop.run return.
  std::function<void()> tests = [&] {
    result = RUN_ALL_TESTS();
    desktop.quit();
  };
  const int status = desktop.run({
      .setup = [&]() -> std::expected<void, std::string> {
        // A failed setup returns before the tests are queued, so none of them meets a half-built
        // app.
        if (auto ready = app.setup(); !ready) return ready;
        // The tests run once the loop turns, inside it.
        g_idle_add_once([](gpointer data) { (*static_cast<std::function<void()>*>(data))(); },
                        &tests);
        return {};
      },
      .on_reopen = {},
      .on_system_quit = {},  // a terminate signal ends the tests at once
  });
  g_app = nullptr;
  g_desktop = nullptr;
  // The loop's own failure wins over the test result: status 0 with result 1 gives 1, status 3
  // with result 0 gives 3.
  return status != 0 ? status : result;
}

// Blocks until serve() has settled whether it got the bus name, so owned() gives a final answer as
// soon as the object exists.
RecordingFileManager::RecordingFileManager() {
  thread_ = std::jthread([this] { serve(); });
  std::unique_lock lock(mu_);
  ready_.wait(lock, [this] { return owned_ || failed_; });
}

RecordingFileManager::~RecordingFileManager() {
  g_main_loop_quit(loop_);
  thread_.join();
}

bool RecordingFileManager::owned() {
  std::lock_guard lock(mu_);
  return owned_;
}

// Returns a copy made under the lock, because the serving thread may append at any moment.
std::vector<std::string> RecordingFileManager::shown() {
  std::lock_guard lock(mu_);
  return shown_;
}

void RecordingFileManager::serve() {
  GMainContext* context = g_main_context_new();
  // GDBus delivers calls for a registered object to the context that was the thread's default at
  // registration, so this has to come first for the handler to run on this thread.
  g_main_context_push_thread_default(context);
  loop_ = g_main_loop_new(context, FALSE);
  g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The message bus flag makes GDBus introduce itself to the bus, which must happen before a name
  // can be requested.
  GDBusConnection* bus =
      address == nullptr
          ? nullptr
          : g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
  // GDBus checks incoming arguments against this description before it calls the handler, which is
  // why the handler can unpack them without checking their types.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(R"(<node>
      <interface name="org.freedesktop.FileManager1">
        <method name="ShowItems">
          <arg type="as" name="uris" direction="in"/>
          <arg type="s" name="startup_id" direction="in"/>
        </method>
      </interface></node>)",
                                                     nullptr);
  static const GDBusInterfaceVTable kVTable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<RecordingFileManager*>(data);
        g_autoptr(GVariantIter) uris = nullptr;
        const gchar* startup = nullptr;
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        const gchar* uri = nullptr;
        // The addresses are recorded before the reply goes out, so once the caller's blocking call
        // returns, shown() already contains them.
        std::lock_guard lock(self->mu_);
        while (g_variant_iter_loop(uris, "&s", &uri)) self->shown_.emplace_back(uri);
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr,
      nullptr,
      {}};
  guint object = 0;
  if (bus != nullptr && node != nullptr) {
    // The object is registered before the name is requested, so a call sent to the name as soon as
    // it is owned finds something to answer it.
    object =
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                          &kVTable, this, nullptr, nullptr);
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // A call that fails or takes longer than 5 seconds leaves the reply null and this at 0, which
    // counts as not owned.
    guint32 result = 0;
    if (reply != nullptr) g_variant_get(reply, "(u)", &result);
    std::lock_guard lock(mu_);
    owned_ = result == 1;  // the primary owner
  }
  {
    // Reached on each path, with or without a bus, so exactly one of owned_ and failed_ ends up
    // true and the constructor's wait can end. The lock above is already released, as the mutex
    // cannot be taken twice.
    std::lock_guard lock(mu_);
    failed_ = !owned_;
  }
  ready_.notify_all();
  // Read without the lock, since only this thread writes it. The lock must not be held while the
  // loop runs, because the handler takes it for each call.
  if (owned_) g_main_loop_run(loop_);
  // The object is withdrawn while its connection is still open; closing the connection then gives
  // the name back to the bus.
  if (object != 0) g_dbus_connection_unregister_object(bus, object);
  if (node != nullptr) g_dbus_node_info_unref(node);
  if (bus != nullptr) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

bool turn_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A tick, so that a loop with nothing to do still wakes to see the time.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // Asked once before any turn, so a condition that already holds costs no dispatch, and even a
  // zero limit gets one answer.
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    // Blocks until some source is ready, at most about one tick when the loop is otherwise idle.
    // The condition is asked again after each turn, so one met during the last turn still counts
    // even if the deadline has passed.
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  // The tick asks to continue each time, so without this each wait would leave another timer
  // running.
  g_source_remove(tick);
  return held;
}

// Goes through all toplevels without stopping, so among windows with the same title the last in
// GTK's list wins. Only the list is freed; the window stays GTK's.
GtkWindow* window_titled(const char* title) {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* it = windows; it != nullptr; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child) &&
        g_strcmp0(gtk_window_get_title(window), title) == 0) {
      found = window;
    }
  }
  g_list_free(windows);
  return found;
}

// Passes null through, so a failed window_titled lookup turns into run_in_view's "no such window"
// error.
WebKitWebView* view_of(GtkWindow* window) {
  return window == nullptr ? nullptr : WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
}

std::expected<Json, std::string> run_in_view(WebKitWebView* view, const std::string& body,
                                             const Json& args) {
  struct Pending {
    bool done = false;
    std::expected<Json, std::string> result = std::unexpected("no answer from the page");
  };
  if (view == nullptr) return std::unexpected("no such window");
  // Shared with the callback because the wait can give up while the script is still running; a
  // late answer then writes to memory that is still alive.
  auto pending = std::make_shared<Pending>();
  // The arguments are pasted in as a JSON literal: {"id":3} becomes the line const args =
  // {"id":3}; ahead of the body. Left out, they become null.
  const std::string function = "const args = " + args.dump() + ";\n" + body;
  webkit_web_view_call_async_javascript_function(
      view, function.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the heap-allocated pointer passed as user data, so it is freed on both the
        // error and the value path.
        std::unique_ptr<std::shared_ptr<Pending>> owner(
            static_cast<std::shared_ptr<Pending>*>(data));
        Pending& p = **owner;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          p.result = std::unexpected(error->message);
          g_error_free(error);
        } else {
          char* json = jsc_value_to_json(value, 0);
          // A body that returns nothing is answered as JSON null. Parsing runs with exceptions
          // off, since one must not travel through the C callback.
          p.result = json == nullptr ? Json() : Json::parse(json, nullptr, false);
          g_free(json);
          g_object_unref(value);
        }
        p.done = true;
      },
      new std::shared_ptr<Pending>(pending));
  if (!turn_until([&] { return pending->done; })) return std::unexpected("the page timed out");
  return pending->result;
}

// Counts each RGB value and averages brightness, ignoring alpha. For 4 by 2 pixels, 6 white and 2
// black, it gives 2 colours, a dominant share of 6/8 = 0.75 and a mean luminance of 0.75.
Drawing measure(GdkPixbuf* shot) {
  const int width = gdk_pixbuf_get_width(shot), height = gdk_pixbuf_get_height(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_read_pixels(shot);
  std::map<guint32, long> counts;
  double luminance = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows are found by the stride, since they can be padded beyond width times channels.
      const guchar* p = pixels + y * stride + x * channels;
      ++counts[(p[0] << 16) | (p[1] << 8) | p[2]];
      // The weights add up to 1, so white gives 1 and black 0; the colour 255, 0, 128 gives about
      // 0.249.
      luminance += (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255;
    }
  }
  long dominant = 0;
  for (const auto& [colour, count] : counts) dominant = std::max(dominant, count);
  const double area = static_cast<double>(width) * height;
  return {counts.size(), dominant / area, luminance / area};
}

// Also null for a window not yet realized. The caller owns the returned image and has to unref it.
GdkPixbuf* snapshot(GtkWindow* window) {
  GdkWindow* gdk_window = window == nullptr ? nullptr : gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window == nullptr) return nullptr;
  return gdk_pixbuf_get_from_window(gdk_window, 0, 0, gdk_window_get_width(gdk_window),
                                    gdk_window_get_height(gdk_window));
}

std::expected<void, std::string> wait_for_painted_page(GtkWindow* window) {
  // A colour no page of the app uses, covering the whole page.
  constexpr guchar kMarker[3] = {255, 0, 128};
  // A page that does not count itself visible neither paints nor runs its
  // frames: wait for it to become visible (a desktop under load may take
  // seconds to tell it), then for two frames with the marker.
  const auto shown = run_in_view(view_of(window), R"js(
    if (document.visibilityState !== "visible") {
      await new Promise((resolve) => {
        document.addEventListener("visibilitychange", () => {
          if (document.visibilityState === "visible") resolve();
        });
        setTimeout(resolve, 45000);
      });
    }
    if (document.visibilityState !== "visible") return document.visibilityState;
    const marker = document.createElement("div");
    marker.id = "velmo-paint-marker";
    marker.style.cssText = "position:fixed;inset:0;z-index:2147483647;background:rgb(255,0,128)";
    document.documentElement.appendChild(marker);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return "visible";
  )js");
  // The script gives up on visibility after 45 seconds, below turn_until's default 60, so a page
  // that stays hidden normally answers with its state instead of timing out.
  if (!shown) return std::unexpected("the page did not answer: " + shown.error());
  if (*shown != "visible") return std::unexpected("the page counts itself " + shown->dump());

  // The frame reaches the screen after the page drew it, later still under
  // load: watch the window until it shows the marker.
  double share = 0;
  // Each look takes a fresh snapshot and releases it; the last share is kept outside for the error
  // message.
  const bool painted = turn_until([&] {
    GdkPixbuf* shot = snapshot(window);
    if (shot == nullptr) return false;
    const int width = gdk_pixbuf_get_width(shot), height = gdk_pixbuf_get_height(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_read_pixels(shot);
    long marked = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        marked += p[0] == kMarker[0] && p[1] == kMarker[1] && p[2] == kMarker[2];
      }
    }
    g_object_unref(shot);
    share = static_cast<double>(marked) / (static_cast<double>(width) * height);
    // A tenth may differ from the marker: a window of 800 by 600 has 480000 pixels and needs more
    // than 432000 marked.
    return share > 0.9;
  });
  // Removed before the outcome is judged, so that a failed wait does not leave the page covered
  // for the next test.
  const auto removed =
      run_in_view(view_of(window), "document.getElementById('velmo-paint-marker').remove();");
  if (!painted) {
    return std::unexpected("the screen never showed the page's frame: the marker covers " +
                           std::to_string(share) + " of the window");
  }
  if (!removed) return std::unexpected("the marker stayed: " + removed.error());
  return {};
}

}  // namespace velmo::shell::testing
