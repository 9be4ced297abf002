// GtkDesktop: the Desktop of a Linux session, on GTK 3 and WebKitGTK 4.1.
//
// One GtkApplication per application id gives the single instance: a second
// launch finds the first on the session bus, hands it the re-open request
// ("activate") and ends. Each window is a GtkWindow holding one
// WebKitWebView; all views share one web context, which carries the app's
// URL schemes. The script bridge is the user-content message handler
// "velmo" with replies: a page calls
//
//   window.webkit.messageHandlers.velmo.postMessage({command, args})
//   // or, for raw bytes: {command, body: Uint8Array, headers: {...}}
//
// and its promise resolves with the JSON text {"ok":true,"value":...} or
// {"ok":false,"error":...}. Events reach a page as a CustomEvent named
// after the event and dispatched on `window`, the payload as its `detail`.
#ifndef VELMO_PLATFORM_LINUX_GTK_DESKTOP_H_
#define VELMO_PLATFORM_LINUX_GTK_DESKTOP_H_

#include <map>
#include <memory>
#include <string>

#include "platform/desktop.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace velmo::platform {

class GtkDesktop final : public Desktop {
 public:
  // `app_id` is the reverse-domain application id the single instance is
  // registered under on the session bus.
  explicit GtkDesktop(std::string app_id);
  ~GtkDesktop() override;
  GtkDesktop(const GtkDesktop&) = delete;
  GtkDesktop& operator=(const GtkDesktop&) = delete;

  void enable_spell_checking() override;
  // Decoded at once; GTK gives it to every window that names no icon.
  std::expected<void, std::string> set_default_icon(std::span<const std::uint8_t> png) override;
  void register_scheme(std::string scheme, SchemeHandler handler) override;
  void set_command_router(CommandRouter router) override;
  int run(AppHooks hooks) override;

  void quit() override;
  std::expected<void, std::string> create_window(WindowSpec window_spec) override;
  bool has_window(std::string_view label) const override;
  void show_window(std::string_view label) override;
  void show_window_behind(std::string_view label) override;
  void hide_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  void center_window(std::string_view label) override;
  bool is_window_visible(std::string_view label) const override;
  bool is_window_minimised(std::string_view label) const override;
  bool is_window_focused(std::string_view label) const override;
  Appearance appearance() const override;
  // Through GApplication actions ("app.<id>") and GTK's accelerators for
  // them, which reach the app's windows before their web views.
  std::expected<void, std::string> add_app_action(std::string id,
                                                  std::optional<Accelerator> accelerator) override;
  void add_menu_hook(MenuHook hook) override;
  // The system's requests are SIGTERM, SIGINT and SIGHUP, and the session
  // ending, which is held back while the answer is pending.
  void answer_system_quit(bool allow) override;
  // On X11 through the window manager's active-window properties; none
  // and false elsewhere.
  std::optional<std::int32_t> frontmost_app() const override;
  bool activate_app(std::int32_t pid) override;

  void run_on_main(std::move_only_function<void()> task) override;
  void emit(std::optional<std::string> label, std::string name, std::string payload_json) override;

  // The GTK window and the web view of the window `label`, for the
  // platform's own services (dialogs, window buttons); null when there is
  // no such window. Main thread.
  GtkWindow* native_window(std::string_view label) const;
  WebKitWebView* native_view(std::string_view label) const;

  // Whether a display can be opened (DISPLAY or WAYLAND_DISPLAY reachable).
  // Safe to call before run().
  static bool display_available();

  struct Impl;  // GTK state, kept out of this header

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmo::platform

#endif  // VELMO_PLATFORM_LINUX_GTK_DESKTOP_H_
