#include "shell/real_shell_testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>

#include "runtime/paths.h"
#include "runtime/timings.h"
#include "shell/app_context.h"
#include "shell/command_table.h"

namespace velmo::shell::testing {
namespace {

App* g_app = nullptr;
platform::GtkDesktop* g_desktop = nullptr;

}  // namespace

App& app() { return *g_app; }
platform::GtkDesktop& desktop() { return *g_desktop; }

int run_real_shell_tests(int argc, char** argv, const char* app_id,
                         const std::function<void(App&)>& prepare) {
  ::testing::InitGoogleTest(&argc, argv);
  runtime::timings::start();
  if (!platform::GtkDesktop::display_available()) {
    std::fprintf(stderr, "no display: run this test through virtual_desktop.sh\n");
    return 1;
  }
  auto context = make_app_context_on_own_thread();
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 1;
  }
  platform::GtkDesktop desktop(app_id);
  App app(desktop, runtime::PathService(runtime::PathEnvironment::current()), std::move(*context),
          command_table());
  if (prepare) prepare(app);
  app.configure();
  g_app = &app;
  g_desktop = &desktop;
  int result = 1;
  std::function<void()> tests = [&] {
    result = RUN_ALL_TESTS();
    desktop.quit();
  };
  const int status = desktop.run({
      .setup = [&]() -> std::expected<void, std::string> {
        if (auto ready = app.setup(); !ready) return ready;
        // The tests run once the loop turns, inside it.
        g_idle_add_once([](gpointer data) { (*static_cast<std::function<void()>*>(data))(); },
                        &tests);
        return {};
      },
      .on_reopen = {},
  });
  g_app = nullptr;
  g_desktop = nullptr;
  return status != 0 ? status : result;
}

bool turn_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A tick, so that a loop with nothing to do still wakes to see the time.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(tick);
  return held;
}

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
  auto pending = std::make_shared<Pending>();
  const std::string function = "const args = " + args.dump() + ";\n" + body;
  webkit_web_view_call_async_javascript_function(
      view, function.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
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

Drawing measure(GdkPixbuf* shot) {
  const int width = gdk_pixbuf_get_width(shot), height = gdk_pixbuf_get_height(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_read_pixels(shot);
  std::map<guint32, long> counts;
  double luminance = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      ++counts[(p[0] << 16) | (p[1] << 8) | p[2]];
      luminance += (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255;
    }
  }
  long dominant = 0;
  for (const auto& [colour, count] : counts) dominant = std::max(dominant, count);
  const double area = static_cast<double>(width) * height;
  return {counts.size(), dominant / area, luminance / area};
}

GdkPixbuf* snapshot(GtkWindow* window) {
  GdkWindow* gdk_window = window == nullptr ? nullptr : gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window == nullptr) return nullptr;
  return gdk_pixbuf_get_from_window(gdk_window, 0, 0, gdk_window_get_width(gdk_window),
                                    gdk_window_get_height(gdk_window));
}

}  // namespace velmo::shell::testing
