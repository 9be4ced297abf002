// Desktop: what the app shell needs of the desktop it runs on — one
// application (a second launch reaches the first instance), an event loop on
// the main thread, windows that each hold one web view, the app's own URL
// schemes, the script bridge that carries the front end's commands, events
// to the windows, app actions with their key combinations, and the
// system's requests to end the app. linux/ implements it on GTK and
// WebKitGTK; fake/ implements it without a display for tests.
//
// Only JSON text and plain values cross this interface.
//
// Threads: everything marked "main thread" must be called on the thread
// that runs run(). Work from other threads reaches it through
// run_on_main(). Replies (Resolver, SchemeResponder) may be called from any
// thread; they hop to the main thread themselves.
#ifndef VELMO_PLATFORM_DESKTOP_H_
#define VELMO_PLATFORM_DESKTOP_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/accelerator.h"

namespace velmo::platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A colour, 8 bits a channel.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The desktop's light or dark appearance.
enum class Appearance { kLight, kDark };

// A window holding one web view, as the shell asks for it.
struct WindowSpec {
  std::string label;  // unique among live windows: "main", "find", "capture"
  std::string url;    // the page the web view loads first
  std::string title;
  int width = 800, height = 600;      // inner size, logical pixels
  int min_width = 0, min_height = 0;  // 0: no minimum
  bool decorated = true;              // the system's title bar and frame
  bool visible = true;                // shown at once; else hidden until show_window
  bool resizable = true;
  bool always_on_top = false;  // kept above the normal windows of every app
  // Window and web view, before any page paints. An alpha below 255 makes
  // the window see-through where the page leaves it so (a window that
  // draws its own rounded frame); where the desktop cannot blend windows,
  // those parts show the colour without its alpha.
  Rgba background{255, 255, 255, 255};
  // Called on the main thread each time the web view finishes loading a
  // page (not for failed loads).
  std::function<void()> on_page_loaded;
  // Called on the main thread when the user asks to close the window;
  // answers whether the window may close (and be destroyed). Unset: it may.
  std::function<bool()> on_close_requested;
  // Called on the main thread once the window is gone (closed or destroyed
  // while the app runs), after has_window stops answering true for it.
  // Never called while the desktop itself is torn down.
  std::function<void()> on_destroyed;
  // Called on the main thread before the web view navigates any of its
  // frames to a URL; answers whether it may. A refused navigation simply
  // does not happen. Unset: every navigation may. Whatever it answers, a
  // page never opens a new window or web view (window.open, links with a
  // target).
  std::function<bool(std::string_view url)> navigation_filter;
};

// A request to one of the app's URL schemes.
struct SchemeRequest {
  std::string url;     // as the web view asked for it
  std::string path;    // the URL's path, still percent-encoded
  std::string method;  // "GET", ...
};

// The whole answer to a SchemeRequest.
struct SchemeResponse {
  int status = 200;
  Headers headers;  // "Content-Type" among them
  std::string body;
};

// Answers a SchemeRequest; call exactly once, from any thread.
using SchemeResponder = std::move_only_function<void(SchemeResponse)>;
// Called on the main thread for each request; may answer later, from
// another thread, through the responder.
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// A command the front end invoked through the script bridge.
struct Invocation {
  std::string command;                  // the command's name as sent
  std::string args_json;                // the argument object's JSON text; empty for none
  std::string window;                   // the calling window's label
  std::optional<std::string> raw_body;  // bytes sent instead of JSON arguments
  Headers headers;                      // request headers that came with raw bytes
  // Instead of a command, a call of one of the shell's own operations
  // ("window" "minimize", "dialog" "open", ...); both empty for a command.
  std::string service = {};
  std::string operation = {};
};

// The one answer to an Invocation: `ok` with the result's JSON text, or not
// ok with the JSON text of the value the call is rejected with.
struct Answer {
  bool ok = true;
  std::string json;
};

// Answers an Invocation; call exactly once, from any thread.
using Resolver = std::move_only_function<void(Answer)>;

// The app's handler of every invocation (main thread). It answers true when
// it took the command, having moved `resolver` to answer now or later; false
// when it does not know the command, leaving `resolver` untouched, and the
// bridge rejects the call with its own "not found" text.
using CommandRouter = std::function<bool(Invocation&& invocation, Resolver& resolver)>;

// What the event loop calls back into the app.
struct AppHooks {
  // Once, on the main thread, when the loop is ready and before any window
  // exists. A failure is fatal: run() prints it and answers 1.
  std::function<std::expected<void, std::string>()> setup;
  // On the main thread, when the app is launched again while it runs.
  std::function<void()> on_reopen;
  // On the main thread, when the system asks the app to end (a terminate
  // signal, the session ending). Answers true to end at once, false to put
  // the request off until answer_system_quit(), which may come while this
  // still runs. Unset: the app ends at once.
  std::function<bool()> on_system_quit;
};

// Called on the main thread with the id of each menu event: an app action
// triggered by its key combination, an item of one of the app's menus.
using MenuHook = std::function<void(std::string_view id)>;

class Desktop {
 public:
  virtual ~Desktop() = default;

  // --- before run(), main thread ---

  // Turns the web views' continuous spell checking on.
  virtual void enable_spell_checking() = 0;
  // Makes `png`, the bytes of a PNG image, the icon of every window the
  // app shows. Fails, changing nothing, when the bytes are not an image.
  virtual std::expected<void, std::string> set_default_icon(std::span<const std::uint8_t> png) = 0;
  // Serves `scheme` ("velmo", "velmo-file") URLs through `handler`; the
  // scheme counts as secure, so pages loaded from it are secure contexts,
  // and may answer cross-origin requests (CORS) with the right headers.
  virtual void register_scheme(std::string scheme, SchemeHandler handler) = 0;
  // Routes every command of every window's bridge through `router`.
  virtual void set_command_router(CommandRouter router) = 0;

  // Becomes the app's one instance and runs the event loop until quit(),
  // answering the exit status. When another instance already runs, that one
  // gets the re-open request instead and this call answers 0 at once,
  // without calling any hook.
  virtual int run(AppHooks hooks) = 0;

  // --- main thread, while running ---

  // Ends the event loop; run() then returns 0.
  virtual void quit() = 0;
  // Builds the window and starts loading its page. Fails when the label is
  // taken or the window cannot be made.
  virtual std::expected<void, std::string> create_window(WindowSpec window_spec) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // Shows the window, restores it when minimised and gives it the focus.
  virtual void show_window(std::string_view label) = 0;
  // Shows the window and restores it when minimised, leaving the focus
  // where it is: the window comes back behind the app in front.
  virtual void show_window_behind(std::string_view label) = 0;
  virtual void hide_window(std::string_view label) = 0;
  // Brings a visible, unminimised window to the front with the focus;
  // does nothing to a hidden or minimised one.
  virtual void focus_window(std::string_view label) = 0;
  // Moves the window to the middle of the screen's work area.
  virtual void center_window(std::string_view label) = 0;
  virtual bool is_window_visible(std::string_view label) const = 0;
  virtual bool is_window_minimised(std::string_view label) const = 0;
  // Whether the window is the one with the keyboard focus.
  virtual bool is_window_focused(std::string_view label) const = 0;
  // The desktop's current appearance.
  virtual Appearance appearance() const = 0;

  // Makes `id` an action of the app that `accelerator` (when given)
  // triggers in any of its windows; each trigger reaches every menu hook
  // with `id`. Fails when the id is taken.
  virtual std::expected<void, std::string> add_app_action(
      std::string id, std::optional<Accelerator> accelerator) = 0;
  // Adds `hook`; every hook sees every menu event and acts on its own ids.
  virtual void add_menu_hook(MenuHook hook) = 0;
  // Settles the system's request to end the app that on_system_quit put
  // off: allowed, the loop ends as with quit(); refused, the app runs on.
  virtual void answer_system_quit(bool allow) = 0;

  // The process id of the application whose window has the focus (this
  // process's own id when one of the app's windows has it); none when no
  // window has it or the desktop does not tell.
  virtual std::optional<std::int32_t> frontmost_app() const = 0;
  // Gives the focus back to the application with process id `pid`: its
  // topmost window comes to the front. Answers false when no window of
  // that process is known (it ended, or has none).
  virtual bool activate_app(std::int32_t pid) = 0;

  // --- any thread ---

  // Runs `task` on the main thread: at once when called there, else soon,
  // in the order posted. Tasks posted after the loop ended never run.
  virtual void run_on_main(std::move_only_function<void()> task) = 0;
  // Dispatches the page event `name` with the JSON `payload_json` to the
  // window `label`, or to every window when none. Unknown windows are skipped.
  virtual void emit(std::optional<std::string> label, std::string name,
                    std::string payload_json) = 0;
};

}  // namespace velmo::platform

#endif  // VELMO_PLATFORM_DESKTOP_H_
