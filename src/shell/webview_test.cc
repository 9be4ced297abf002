// The real shell's web views: the app on its GTK desktop with the embedded
// front end (see real_shell_testing.h).
//
// VELMO_EXPECT_THEME ("light" or "dark") names the appearance the desktop
// was started in (GTK_THEME); VELMO_WEBVIEW_SNAPSHOT, when set, names a PNG
// file to keep the main window's snapshot in.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/app_state.h"
#include "shell/real_shell_testing.h"
#include "shell/web_assets.h"
#include "testing/scratch_folder.h"

namespace velmo::shell {
namespace {

using namespace std::chrono_literals;
using namespace testing;

std::string expected_theme() {
  const char* theme = std::getenv("VELMO_EXPECT_THEME");
  return theme != nullptr && std::string(theme) == "dark" ? "dark" : "light";
}

GtkWindow* main_window() {
  GtkWindow* window = window_titled("Velmo");
  return window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window)) ? window : nullptr;
}

WebKitWebView* main_view() { return view_of(main_window()); }

// The app's windows (not the toolkit's own hidden popups), the panels
// aside: those come a few seconds after the main page has loaded.
int app_windows() {
  GList* windows = gtk_window_list_toplevels();
  int count = 0;
  for (GList* it = windows; it != nullptr; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    const char* title = gtk_window_get_title(window);
    count += gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
             g_strcmp0(title, "Velmo — Find") != 0 &&
             g_strcmp0(title, "Velmo — Quick Capture") != 0;
  }
  g_list_free(windows);
  return count;
}

// Waits until the main window shows its loaded page (setup keeps it hidden
// until then) and nothing more is loading.
void wait_for_main_page() {
  ASSERT_TRUE(turn_until([] {
    GtkWindow* window = main_window();
    return window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window)) &&
           !webkit_web_view_is_loading(main_view());
  })) << "the main window was never shown";
}

std::expected<Json, std::string> run_in_page(const std::string& body, const Json& args = {}) {
  return run_in_view(main_view(), body, args);
}

// The page's answer to `body`, failing the test when the page fails.
Json page(const std::string& body, const Json& args = {}) {
  auto answer = run_in_page(body, args);
  EXPECT_TRUE(answer.has_value()) << answer.error() << "\nin: " << body;
  return answer.value_or(Json());
}

void set_vault_root(std::optional<std::filesystem::path> root) {
  auto& state = app().states().get<commands::AppState>();
  std::lock_guard lock(state.vault_mu);
  state.vault_root = std::move(root);
}

// The URL the front end forms for a file of the vault: its absolute path as
// one percent-encoded segment.
std::string vault_file_url(const std::filesystem::path& file) {
  gchar* escaped = g_uri_escape_string(file.c_str(), nullptr, FALSE);
  std::string url = std::string("velmo-file://localhost/") + escaped;
  g_free(escaped);
  return url;
}

// A 2 x 2 PNG.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x02\0\0\0\x02\x08\x02\0\0\0\xfd\xd4\x9as\0\0\0\x16"
    "IDATx\x9c"
    "c\xf8\xcf\xc0\xc0\xf0\x9f\x81\x81\x81\x81\x81\x81\xe1?\x03\x03\0\x1b\xfe\x03"
    "\xfd\x8a\x9d(\xd7\0\0\0\0IEND\xae"
    "B`\x82",
    81);

// What the web views were asked: the URLs of the navigations they decided
// and how many new views a page asked for.
struct Requests {
  std::vector<std::string> navigations;
  int new_views = 0;
};
Requests g_requests;

gboolean record_decision(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
  if (count < 3) return TRUE;
  auto* decision = WEBKIT_POLICY_DECISION(g_value_get_object(&params[1]));
  const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    g_requests.navigations.emplace_back(
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  }
  return TRUE;  // stay installed
}

gboolean record_new_view(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  ++g_requests.new_views;
  return TRUE;
}

bool decided(const std::string& url) {
  return std::ranges::find(g_requests.navigations, url) != g_requests.navigations.end();
}

TEST(RealShellTest, TheMainPageLoadsFromTheEmbeddedAssetsWithItsPolicy) {
  wait_for_main_page();
  EXPECT_STREQ(webkit_web_view_get_uri(main_view()), "velmo://localhost/index.html");

  const EmbeddedAsset* index = find_asset(embedded_assets(), "/index.html");
  ASSERT_NE(index, nullptr);
  const Json served = page(R"(
    const response = await fetch("/index.html");
    const root = document.getElementById("root");
    for (let frame = 0; frame < 600 && root.childElementCount === 0; ++frame) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    return {status: response.status, policy: response.headers.get("content-security-policy"),
            title: document.title, rendered: root.childElementCount,
            fonts: (await document.fonts.load("16px Inter")).length +
                   (await document.fonts.load("16px 'JetBrains Mono'")).length};
  )");
  EXPECT_EQ(served["status"], 200);
  EXPECT_EQ(served["policy"], std::string(index->policy));
  EXPECT_EQ(served["title"], "Velmo");
  EXPECT_GE(served["rendered"], 1);  // the module script ran and rendered
  EXPECT_GE(served["fonts"], 2);     // both families loaded from /fonts/
}

TEST(RealShellTest, TheThemeScriptRunsByItsHashAndAnUnknownInlineScriptDoesNot) {
  wait_for_main_page();
  const Json theme = page(R"(
    return {theme: document.documentElement.getAttribute("data-theme"),
            background: getComputedStyle(document.documentElement).backgroundColor};
  )");
  EXPECT_EQ(theme["theme"], expected_theme());
  EXPECT_EQ(theme["background"],
            expected_theme() == "dark" ? "rgb(32, 32, 32)" : "rgb(247, 247, 245)");

  const Json unknown = page(R"(
    const violation = new Promise((resolve) => {
      document.addEventListener("securitypolicyviolation",
                                (e) => resolve(e.effectiveDirective), {once: true});
      setTimeout(() => resolve("no violation reported"), 10000);
    });
    window.unknownScriptRan = false;
    const script = document.createElement("script");
    script.textContent = "window.unknownScriptRan = true;";
    document.head.appendChild(script);
    return {ran: window.unknownScriptRan, directive: await violation};
  )");
  EXPECT_EQ(unknown["ran"], false);
  EXPECT_EQ(unknown["directive"], "script-src-elem");
}

TEST(RealShellTest, TheWindowIsDrawnInTheAppearancesColours) {
  wait_for_main_page();
  // Waits until the window shows a drawn page, not one flat colour, light
  // or dark as the appearance asks.
  const bool dark = expected_theme() == "dark";
  GdkPixbuf* shot = nullptr;
  Drawing drawing;
  const bool painted = turn_until(
      [&] {
        if (shot != nullptr) g_object_unref(shot);
        shot = snapshot(main_window());
        if (shot == nullptr) return false;
        drawing = measure(shot);
        return drawing.colours >= 3 && drawing.dominant_share < 0.995 &&
               (dark ? drawing.mean_luminance < 0.3 : drawing.mean_luminance > 0.7);
      },
      30s);
  if (const char* keep = std::getenv("VELMO_WEBVIEW_SNAPSHOT"); keep != nullptr && shot) {
    gdk_pixbuf_save(shot, keep, "png", nullptr, nullptr);
  }
  if (shot != nullptr) g_object_unref(shot);
  EXPECT_TRUE(painted) << drawing.colours << " colours, the most frequent on "
                       << drawing.dominant_share << " of the window, mean luminance "
                       << drawing.mean_luminance;
}

TEST(RealShellTest, VaultFilesAre403WithoutAVaultAnd200ForAnImageOfTheOpenVault) {
  wait_for_main_page();
  velmo::testing::ScratchFolder vault;
  const auto image = vault.write(".attachments/1700000000000.png", kPng);
  const std::string load = R"(
    const response = await fetch(args.url);
    const bytes = (await response.arrayBuffer()).byteLength;
    const shown = await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(img.naturalWidth);
      img.onerror = () => resolve(0);
      img.src = args.url;
    });
    return {status: response.status, type: response.headers.get("content-type"), bytes, shown};
  )";
  const Json args = {{"url", vault_file_url(image)}};

  set_vault_root(std::nullopt);
  const Json refused = page(load, args);
  EXPECT_EQ(refused["status"], 403);
  EXPECT_EQ(refused["shown"], 0);

  set_vault_root(vault.path());
  const Json served = page(load, args);
  EXPECT_EQ(served["status"], 200);
  EXPECT_EQ(served["type"], "image/png");
  EXPECT_EQ(served["bytes"], kPng.size());
  EXPECT_EQ(served["shown"], 2);
  EXPECT_EQ(page(load, {{"url", vault_file_url(image) + "?v=1#top"}})["status"], 200);

  set_vault_root(std::nullopt);
  EXPECT_EQ(page(load, args)["status"], 403);
}

TEST(RealShellTest, NavigationAwayFromTheAppAndNewWindowsAreRefused) {
  wait_for_main_page();
  const guint decide_policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  const guint create = g_signal_lookup("create", WEBKIT_TYPE_WEB_VIEW);
  const gulong policy_hook =
      g_signal_add_emission_hook(decide_policy, 0, record_decision, nullptr, nullptr);
  const gulong create_hook =
      g_signal_add_emission_hook(create, 0, record_new_view, nullptr, nullptr);
  // Every page the main view committed to, or failed to load.
  std::vector<std::string> loads;
  const gulong commit_handler = g_signal_connect(
      main_view(), "load-changed",
      G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_COMMITTED) {
          static_cast<std::vector<std::string>*>(data)->emplace_back(webkit_web_view_get_uri(view));
        }
      }),
      &loads);
  const gulong failure_handler = g_signal_connect(
      main_view(), "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(uri);
        return FALSE;
      }),
      &loads);
  page("window.stayed = true; return null;");

  // Web pages, data and blank pages are refused by the filter. The engine
  // itself never lets a page of the app's origin load a local file, so
  // that one may never reach the filter; it must not load either way.
  for (const std::string url : {"https://example.com/", "data:text/html,<p>away</p>", "about:blank",
                                "file:///etc/hostname"}) {
    page("location.href = args.url; return null;", {{"url", url}});
    if (!url.starts_with("file:")) {
      EXPECT_TRUE(turn_until([&] { return decided(url); }, 30s)) << url << " was never decided";
    }
    EXPECT_EQ(page("return window.stayed === true;"), true) << url;
  }

  // window.open asks for a new view and never comes to a navigation
  // decision; a link with a target asks to navigate in a new window.
  EXPECT_EQ(page("return window.open('https://example.com/popup') === null;"), true);
  EXPECT_EQ(g_requests.new_views, 1);
  page(R"(
    const link = document.createElement("a");
    link.href = "https://example.com/target";
    link.target = "_blank";
    document.body.appendChild(link);
    link.click();
    return null;
  )");
  EXPECT_TRUE(turn_until([] { return decided("https://example.com/target"); }, 30s));

  // The app's own pages still load, after everything refused above:
  // nothing else was ever loaded, and no other window was opened.
  page("location.href = 'velmo://localhost/index.html?again'; return null;");
  EXPECT_TRUE(turn_until([] {
    return g_strcmp0(webkit_web_view_get_uri(main_view()), "velmo://localhost/index.html?again") ==
               0 &&
           !webkit_web_view_is_loading(main_view());
  }));
  EXPECT_EQ(loads, std::vector<std::string>{"velmo://localhost/index.html?again"});
  EXPECT_EQ(page("return window.stayed === undefined && document.documentElement.dataset.theme;"),
            expected_theme());
  EXPECT_EQ(app_windows(), 1);

  g_signal_handler_disconnect(main_view(), commit_handler);
  g_signal_handler_disconnect(main_view(), failure_handler);
  g_signal_remove_emission_hook(decide_policy, policy_hook);
  g_signal_remove_emission_hook(create, create_hook);
}

}  // namespace
}  // namespace velmo::shell

int main(int argc, char** argv) {
  return velmo::shell::testing::run_real_shell_tests(argc, argv, "app.velmo.Velmo.WebViewTest");
}
