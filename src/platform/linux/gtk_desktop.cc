/*
 * Runs the desktop shell on GTK 3 and WebKitGTK: one GtkApplication, one web context and a map of
 * labelled windows, each holding a web view. GTK signals enter through the static callbacks of
 * Impl, which pass them to the hooks, the command router or the window's own callbacks. Page
 * commands and scheme requests may be answered from any thread; their replies are posted to the
 * main loop. Schemes and spell checking must be set before run(), because the context is built
 * once at startup, and windows can be created only after that.
 */
#include "platform/linux/gtk_desktop.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "error/diagnostics.h"
#include "platform/bridge_texts.h"
#include "platform/linux/x11_focus.h"

namespace velmo::platform {
namespace {

// The user-content message channel that carries commands from pages.
constexpr char kBridgeName[] = "velmo";

using MainTask = std::move_only_function<void()>;

// Removing the source after one run makes each task run once; GLib then calls free_main_task to
// delete the box.
gboolean run_main_task(gpointer data) {
  (*static_cast<MainTask*>(data))();
  return G_SOURCE_REMOVE;
}

void free_main_task(gpointer data) { std::unique_ptr<MainTask>(static_cast<MainTask*>(data)); }

// Queues `task` on the default main context. Unlike g_main_context_invoke,
// a thread that finds the context unowned (before the loop starts or after
// it ended) never runs the task itself: GTK and WebKit are only ever touched
// by the loop's thread.
void post_to_main(MainTask task) {
  // The source owns the boxed task through its destroy notifier, so the task is freed even if the
  // source is destroyed before it ran.
  auto boxed = std::make_unique<MainTask>(std::move(task));
  GSource* source = g_idle_source_new();
  // An idle source would otherwise wait behind redraws and other pending events; the default
  // priority puts tasks level with ordinary events.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_main_task, boxed.release(), free_main_task);
  g_source_attach(source, g_main_context_default());
  // The context took its own reference when the source was attached; this drops the creator's.
  g_source_unref(source);
}

// True only while the calling thread holds the default context. Before the loop runs, even the
// thread that will run it gets false, so its work is queued.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// The time stamp a focus request carries. The window manager weighs a
// request against the user's last input: the server's current time makes
// it the newest; elsewhere GTK's own default is used.
guint32 focus_time(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window != nullptr && GDK_IS_X11_WINDOW(window)) return gdk_x11_get_server_time(window);
#endif
  (void)widget;
  return GDK_CURRENT_TIME;
}

std::string css_colour(const Rgba& c) {
  return "rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
         "," + std::to_string(c.a / 255.0) + ")";
}

// Scales each channel from 0..255 to the 0..1 that GDK expects: 51 becomes 0.2 and 255 becomes
// 1.0.
GdkRGBA gdk_colour(const Rgba& c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

// A reply the bridge owes a page. Answered once on the main thread; if it is
// dropped unanswered the page's call is rejected rather than left waiting.
class PendingReply {
 public:
  // Takes a reference to both the reply and its script context, since the answer may come long
  // after the message callback has returned.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    // A null reply_ means the answer was already given, so no rejection is sent on top of it.
    if (reply_ != nullptr) {
      webkit_script_message_reply_return_error_message(reply_,
                                                       "the command ended without an answer");
    }
    release();
  }

  // REQUIRES: main thread.
  void answer(const Answer& answer) {
    // Later answers are ignored: release() clears reply_ after the first one.
    if (reply_ == nullptr) return;
    // Success and failure both travel as a string value, with `ok` inside the envelope. The page's
    // promise is rejected only when the reply is dropped unanswered.
    const std::string text = answer_envelope(answer.ok, answer.json);
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    release();
  }

 private:
  void release() {
    if (reply_ != nullptr) webkit_script_message_reply_unref(reply_);
    if (context_ != nullptr) g_object_unref(context_);
    // Cleared so that the destructor, which runs release() again after an answer, neither rejects
    // the call nor drops the references twice.
    reply_ = nullptr;
    context_ = nullptr;
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Frees the GTK side of a pending reply on the main thread, whichever
// thread lets go of it.
struct MainThreadDelete {
  // A worker may drop its resolver without calling it, which ends up here on that worker's thread.
  // The destructor talks to WebKit, so the deletion is posted to the main loop in that case.
  void operator()(PendingReply* reply) const {
    if (on_main_thread()) {
      std::unique_ptr<PendingReply> doomed(reply);
      return;
    }
    post_to_main([reply] { std::unique_ptr<PendingReply> doomed(reply); });
  }
};
using PendingReplyPtr = std::unique_ptr<PendingReply, MainThreadDelete>;

// Gives an empty string when the property is missing or is not a string; a number is not
// converted.
std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  g_object_unref(value);
  return out;
}

// The invocation a page's message describes: {command, args},
// {command, body, headers} or, for one of the shell's own operations,
// {service, operation, args}.
Invocation read_invocation(JSCValue* message, const std::string& window) {
  Invocation inv;
  inv.window = window;
  // A message that is not an object yields an invocation with just the window label set, so its
  // command is empty.
  if (!jsc_value_is_object(message)) return inv;
  inv.command = string_property(message, "command");
  inv.service = string_property(message, "service");
  inv.operation = string_property(message, "operation");

  JSCValue* args = jsc_value_object_get_property(message, "args");
  // Missing or null args leave args_json at its default; others are serialised without
  // indentation, so {id: 7} becomes {"id":7}.
  if (!jsc_value_is_undefined(args) && !jsc_value_is_null(args)) {
    char* json = jsc_value_to_json(args, 0);
    if (json != nullptr) inv.args_json = json;
    g_free(json);
  }
  g_object_unref(args);

  JSCValue* body = jsc_value_object_get_property(message, "body");
  if (jsc_value_is_typed_array(body)) {
    gsize length = 0;
    const auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(body, &length));
    // The bytes are copied because they belong to the script engine's array, while the invocation
    // may outlive this message.
    inv.raw_body = std::string(data == nullptr ? "" : data, data == nullptr ? 0 : length);
  }
  g_object_unref(body);

  JSCValue* headers = jsc_value_object_get_property(message, "headers");
  if (jsc_value_is_object(headers)) {
    gchar** names = jsc_value_object_enumerate_properties(headers);
    for (gchar** name = names; name != nullptr && *name != nullptr; ++name) {
      // A header whose value is not a string is kept by name with an empty value.
      inv.headers.emplace_back(*name, string_property(headers, *name));
    }
    g_strfreev(names);
  }
  g_object_unref(headers);
  return inv;
}

}  // namespace

struct GtkDesktop::Impl {
  struct Window {
    // GTK callbacks receive a single data pointer, so a window carries the way back to the shared
    // state.
    Impl* owner = nullptr;
    WindowSpec window_spec;
    GtkWidget* widget = nullptr;  // the GtkWindow; owned by GTK while it lives
    WebKitWebView* view = nullptr;
    // Set by on_load_failed and cleared when the next load starts. WebKit reports a failed load as
    // finished too, and this flag keeps that from counting as a loaded page.
    bool load_failed = false;
  };

  std::string app_id;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  bool spell_checking = false;
  // Handlers are boxed because WebKit keeps the address of each one; growing the vector moves the
  // boxes' owners but not the handlers.
  std::vector<std::pair<std::string, std::unique_ptr<SchemeHandler>>> schemes;
  CommandRouter router;
  AppHooks hooks;
  int activations = 0;
  int exit_status = 0;
  std::vector<MenuHook> menu_hooks;
  std::vector<guint> signal_sources;  // the terminate signals' watches
  // The system's request to end, put off until answered; while it is, the
  // session's end is held back by `session_inhibit` (0: not held).
  bool system_quit_pending = false;
  guint session_inhibit = 0;
  bool tearing_down = false;  // windows go with the desktop: no callbacks
  // Live windows by label; entries go when GTK destroys the window.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;

  // The map's transparent comparison lets a string_view be looked up without building a string.
  Window* find(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // Runs once at startup, before a view exists, so every scheme is known by the time a page loads.
  // Marking a scheme secure keeps its content from being blocked as mixed content, and marking it
  // CORS-enabled lets pages make cross-origin requests to it.
  void make_context() {
    context = webkit_web_context_new();
    webkit_web_context_set_spell_checking_enabled(context, spell_checking ? TRUE : FALSE);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (auto& [scheme, handler] : schemes) {
      webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                             handler.get(), nullptr);
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
  }

  static void on_startup(GApplication* application, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The app keeps running with every window hidden or closed; it ends
    // only when asked to quit.
    g_application_hold(application);
    // The context comes before the setup hook because that hook may create windows, and
    // create_window refuses to work without a context.
    self->make_context();
    if (!self->hooks.setup) return;
    auto ready = self->hooks.setup();
    if (!ready) {
      velmo::diag("velmo", "setup failed: " + ready.error());
      // Quitting alone would end the run with status 0, so run() returns this value instead.
      self->exit_status = 1;
      g_application_quit(application);
    }
  }

  // The system asks the app to end. The request counts as pending before
  // the app's hook runs, since the hook may answer at once.
  void system_quit_requested() {
    if (system_quit_pending) return;  // one answer settles them all
    system_quit_pending = true;
    // Without a hook, or when the hook returns true, the app quits now. False means the answer
    // comes later through answer_system_quit, and the request stays pending until then.
    if (!hooks.on_system_quit || hooks.on_system_quit()) settle_system_quit(true);
  }

  void settle_system_quit(bool allow) {
    // An answer without a pending request does nothing, so a late or repeated one cannot end the
    // app.
    if (!system_quit_pending) return;
    system_quit_pending = false;
    // The session is released for either answer. Resetting the cookie to 0 lets the next query-end
    // take a new inhibition.
    if (session_inhibit != 0) {
      gtk_application_uninhibit(app, session_inhibit);
      session_inhibit = 0;
    }
    if (allow) g_application_quit(G_APPLICATION(app));
  }

  static gboolean on_terminate_signal(gpointer data) {
    static_cast<Impl*>(data)->system_quit_requested();
    // The watch stays installed, so a signal after a refused quit asks again, and run() can still
    // remove the source by its id.
    return G_SOURCE_CONTINUE;
  }

  static void on_query_end(GtkApplication* application, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Held until the answer comes, so the session waits for the save.
    if (self->session_inhibit == 0) {
      self->session_inhibit = gtk_application_inhibit(
          application, nullptr, GTK_APPLICATION_INHIBIT_LOGOUT, "Saving your notes");
    }
    self->system_quit_requested();
  }

  static void on_action(GSimpleAction* action, GVariant*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // All actions share this callback; the action's name tells the hooks which one was chosen.
    const std::string id = g_action_get_name(G_ACTION(action));
    // A copy: a hook may add hooks.
    const std::vector<MenuHook> hooks = self->menu_hooks;
    for (const MenuHook& hook : hooks) hook(id);
  }

  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The first activation is this launch itself; later ones are launches
    // that found this instance running.
    if (self->activations++ == 0) return;
    if (self->hooks.on_reopen) self->hooks.on_reopen();
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& handler = *static_cast<SchemeHandler*>(data);
    SchemeRequest req;
    req.url = webkit_uri_scheme_request_get_uri(request);
    req.path = webkit_uri_scheme_request_get_path(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // WebKit may give no method, which is treated as GET.
    req.method = method == nullptr ? "GET" : method;
    // The extra reference keeps the request alive after this callback returns. The shared
    // pointer's deleter gives it back on the main thread, even when a handler drops its responder
    // elsewhere.
    g_object_ref(request);
    auto owned = std::shared_ptr<WebKitURISchemeRequest>(request, [](WebKitURISchemeRequest* r) {
      if (on_main_thread()) {
        g_object_unref(r);
      } else {
        post_to_main([r] { g_object_unref(r); });
      }
    });
    SchemeResponder responder = [owned](SchemeResponse response) mutable {
      // Posted even from the main thread, so a handler that answers immediately still finishes the
      // request after this callback has returned. The captured request is moved out here, so a
      // responder serves one call.
      post_to_main([owned = std::move(owned), response = std::move(response)]() mutable {
        finish_scheme_request(owned.get(), std::move(response));
        owned.reset();
      });
    };
    handler(std::move(req), std::move(responder));
  }

  static void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
    // The body moves to the heap so that GBytes can point at its characters without another copy;
    // the free function deletes the string when the last reference to the bytes goes.
    std::string* body = std::make_unique<std::string>(std::move(response.body)).release();
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer b) { std::unique_ptr<std::string>(static_cast<std::string*>(b)); }, body);
    const gsize size = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference to the bytes, so ours can go now; the size was read
    // before that.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* reply =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
      // The content type is set on the response as well as sent as a header; the name is compared
      // without regard to case, so "content-type" matches too.
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
        webkit_uri_scheme_response_set_content_type(reply, value.c_str());
      }
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
  }

  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<Window*>(data);
    Impl* self = window->owner;
    Invocation invocation = read_invocation(message, window->window_spec.label);
    // Copied before the invocation is moved into the router, as the not-found answer still needs
    // the name.
    std::string command = invocation.command;
    auto pending = PendingReplyPtr(
        std::make_unique<PendingReply>(reply, jsc_value_get_context(message)).release());
    // Answers may come from any thread; each hops to the main thread.
    Resolver resolver = [pending = std::move(pending)](Answer answer) mutable {
      // The first call moves the pending reply out of the closure, so a resolver must be called at
      // most once. It becomes a shared pointer that keeps the main-thread deleter.
      auto shared = std::shared_ptr<PendingReply>(std::move(pending));
      if (on_main_thread()) {
        shared->answer(answer);
        return;
      }
      post_to_main([shared = std::move(shared), answer = std::move(answer)]() mutable {
        shared->answer(answer);
      });
    };
    // The resolver is passed without a move so that it is still here when the router declines. A
    // missing router counts as declining, and the page gets a not-found answer.
    const bool handled = self->router && self->router(std::move(invocation), resolver);
    if (!handled) resolver(Answer{false, command_not_found_json(command)});
    // TRUE tells WebKit that the message is taken and its reply may come later.
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_STARTED) window->load_failed = false;
    if (event != WEBKIT_LOAD_FINISHED || window->load_failed) return;
    if (window->window_spec.on_page_loaded) window->window_spec.on_page_loaded();
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
    static_cast<Window*>(data)->load_failed = true;
    // FALSE lets WebKit go on to show its own error page.
    return FALSE;
  }

  // Every navigation of the view, in any frame, goes through the window's
  // filter. A navigation that would open a new window (a link with a
  // target) is refused outright, like window.open below.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    const auto& filter = window->window_spec.navigation_filter;
    // FALSE leaves the decision to WebKit's default handling, which here means the navigation goes
    // ahead; TRUE says it was settled by the ignore call before it.
    if (!filter) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A request without an address reaches the filter as an empty string, so the filter still has
    // the say.
    if (filter(uri == nullptr ? std::string_view() : std::string_view(uri))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // window.open never reaches decide-policy: it asks for a new view here,
  // and a page never gets one.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    const auto& ask = window->window_spec.on_close_requested;
    // Without a callback the window closes. FALSE lets GTK destroy it, which then runs on_destroy.
    return ask && !ask() ? TRUE : FALSE;  // TRUE keeps the window
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    Impl* self = window->owner;
    // Moved out first, because erasing the map entry frees the Window that holds it. It is called
    // last, so the callback already finds the label free and may create a new window under it.
    std::function<void()> destroyed = std::move(window->window_spec.on_destroyed);
    auto it = self->windows.find(window->window_spec.label);
    // The pointer comparison makes sure that the entry removed is this window's own.
    if (it != self->windows.end() && it->second.get() == window) self->windows.erase(it);
    if (destroyed && !self->tearing_down) destroyed();
  }
};

GtkDesktop::GtkDesktop(std::string app_id) : impl_(std::make_unique<Impl>()) {
  impl_->app_id = std::move(app_id);
}

GtkDesktop::~GtkDesktop() {
  // Windows go before the context their views use; the app that asked for
  // them may be gone already, so none of their callbacks runs.
  impl_->tearing_down = true;
  while (!impl_->windows.empty()) {
    // Destroying the widget runs on_destroy, which erases the map entry; the loop ends because of
    // that.
    gtk_widget_destroy(impl_->windows.begin()->second->widget);
  }
  if (impl_->context != nullptr) g_object_unref(impl_->context);
  if (impl_->app != nullptr) g_object_unref(impl_->app);
}

void GtkDesktop::enable_spell_checking() { impl_->spell_checking = true; }

std::expected<void, std::string> GtkDesktop::set_default_icon(std::span<const std::uint8_t> png) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  GdkPixbuf* icon = nullptr;  // owned by the loader
  if (loader != nullptr) {
    const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
    // Closed even after a failed write, which reported its error already.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    if (written && closed) icon = gdk_pixbuf_loader_get_pixbuf(loader);
  }
  std::expected<void, std::string> result;
  if (icon != nullptr) {
    gtk_window_set_default_icon(icon);  // takes a reference of its own
  } else {
    result = std::unexpected(error != nullptr ? error->message : "not a PNG image");
  }
  g_clear_error(&error);
  // Released last, since the icon is borrowed from the loader until GTK has taken its own
  // reference.
  if (loader != nullptr) g_object_unref(loader);
  return result;
}

// Call before run(): make_context goes through the list once, at startup.
void GtkDesktop::register_scheme(std::string scheme, SchemeHandler handler) {
  impl_->schemes.emplace_back(std::move(scheme),
                              std::make_unique<SchemeHandler>(std::move(handler)));
}

void GtkDesktop::set_command_router(CommandRouter router) { impl_->router = std::move(router); }

int GtkDesktop::run(AppHooks hooks) {
  impl_->hooks = std::move(hooks);
  impl_->app = gtk_application_new(impl_->app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  // The session manager asks before the session ends (query-end).
  g_object_set(impl_->app, "register-session", TRUE, nullptr);
  g_signal_connect(impl_->app, "startup", G_CALLBACK(Impl::on_startup), impl_.get());
  g_signal_connect(impl_->app, "activate", G_CALLBACK(Impl::on_activate), impl_.get());
  g_signal_connect(impl_->app, "query-end", G_CALLBACK(Impl::on_query_end), impl_.get());
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    impl_->signal_sources.push_back(
        g_unix_signal_add(signal, Impl::on_terminate_signal, impl_.get()));
  }
  // No command-line arguments reach GApplication: the app takes none, and a
  // stray one must not be read as a file to open.
  const int status = g_application_run(G_APPLICATION(impl_->app), 0, nullptr);
  // The sources hold a pointer to impl_, so they are removed once the loop has ended.
  for (guint source : impl_->signal_sources) g_source_remove(source);
  impl_->signal_sources.clear();
  // A failure reported by GApplication comes first; otherwise the result is 0, or 1 when the setup
  // hook failed.
  return status != 0 ? status : impl_->exit_status;
}

void GtkDesktop::quit() {
  if (impl_->app != nullptr) g_application_quit(G_APPLICATION(impl_->app));
}

std::expected<void, std::string> GtkDesktop::create_window(WindowSpec window_spec) {
  if (impl_->app == nullptr || impl_->context == nullptr) {
    return std::unexpected("the application is not running");
  }
  if (impl_->find(window_spec.label) != nullptr) {
    return std::unexpected("a window labelled \"" + window_spec.label + "\" already exists");
  }
  auto window = std::make_unique<Impl::Window>();
  window->owner = impl_.get();
  window->window_spec = std::move(window_spec);
  // Refers into the heap-allocated Window, so it stays valid when the owning pointer moves into
  // the map below.
  const WindowSpec& s = window->window_spec;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive unheard. The detail after
  // "::" must equal kBridgeName.
  g_signal_connect(content, "script-message-with-reply-received::velmo",
                   G_CALLBACK(Impl::on_bridge_message), window.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeName,
                                                                         nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it
  const GdkRGBA background = gdk_colour(s.background);
  webkit_web_view_set_background_color(view, &background);

  GtkWidget* widget = gtk_application_window_new(impl_->app);
  GtkWindow* gtk_window = GTK_WINDOW(widget);
  gtk_window_set_title(gtk_window, s.title.c_str());
  gtk_window_set_default_size(gtk_window, s.width, s.height);
  gtk_window_set_decorated(gtk_window, s.decorated ? TRUE : FALSE);
  gtk_window_set_resizable(gtk_window, s.resizable ? TRUE : FALSE);
  gtk_window_set_keep_above(gtk_window, s.always_on_top ? TRUE : FALSE);
  gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  if (s.background.a < 255) {
    // Real transparency needs a visual with an alpha channel, and it has to be chosen before the
    // window is realised. Where the screen has none, the window keeps its normal visual.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, rgba);
      gtk_widget_set_app_paintable(widget, TRUE);
    }
  }
  if (s.min_width > 0 || s.min_height > 0) {
    GdkGeometry hints{};
    // A limit given for one side leaves the other at its own value: 400 and 0 set a minimum width
    // of 400 and none for the height.
    hints.min_width = s.min_width;
    hints.min_height = s.min_height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + css_colour(s.background) + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  // The view is shown inside the still hidden window, so showing the window later is enough to
  // show the page.
  gtk_widget_show(GTK_WIDGET(view));

  g_signal_connect(view, "load-changed", G_CALLBACK(Impl::on_load_changed), window.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(Impl::on_load_failed), window.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), window.get());
  g_signal_connect(view, "create", G_CALLBACK(Impl::on_create), nullptr);
  g_signal_connect(widget, "delete-event", G_CALLBACK(Impl::on_delete), window.get());
  g_signal_connect(widget, "destroy", G_CALLBACK(Impl::on_destroy), window.get());

  window->widget = widget;
  window->view = view;
  Impl::Window* raw = window.get();
  std::string label = s.label;
  // Stored before the load starts, so the window can be found by its label once the page begins to
  // send messages.
  impl_->windows.emplace(std::move(label), std::move(window));
  // The page loads whether or not the window is visible, so a hidden window can be ready before it
  // is first shown.
  webkit_web_view_load_uri(view, raw->window_spec.url.c_str());
  if (raw->window_spec.visible) gtk_window_present(gtk_window);
  return {};
}

bool GtkDesktop::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

void GtkDesktop::show_window(std::string_view label) {
  Impl::Window* window = impl_->find(label);
  if (window == nullptr) return;
  GtkWindow* gtk_window = GTK_WINDOW(window->widget);
  if (is_window_minimised(label)) gtk_window_deiconify(gtk_window);
  // Shown before focus_time is asked, which needs the underlying GDK window to read the server's
  // time.
  gtk_widget_show(window->widget);
  gtk_window_present_with_time(gtk_window, focus_time(window->widget));
}

void GtkDesktop::show_window_behind(std::string_view label) {
  Impl::Window* window = impl_->find(label);
  if (window == nullptr) return;
  GtkWindow* gtk_window = GTK_WINDOW(window->widget);
  if (is_window_minimised(label)) gtk_window_deiconify(gtk_window);
  // A window already on screen keeps its place in the stack; only one that was hidden is mapped
  // and lowered.
  if (gtk_widget_get_visible(window->widget)) return;
  // Mapped without asking for the focus, and below the window in front.
  gtk_window_set_focus_on_map(gtk_window, FALSE);
  gtk_widget_show(window->widget);
  // Restored at once, so a later show_window gets the focus as usual.
  gtk_window_set_focus_on_map(gtk_window, TRUE);
  if (GdkWindow* gdk_window = gtk_widget_get_window(window->widget)) gdk_window_lower(gdk_window);
}

void GtkDesktop::hide_window(std::string_view label) {
  // Hiding keeps the widget and its page alive; only destroying the window removes it from the
  // map.
  if (Impl::Window* window = impl_->find(label)) gtk_widget_hide(window->widget);
}

void GtkDesktop::focus_window(std::string_view label) {
  // An unknown label counts as not visible and returns here, so the lookup below cannot give null.
  if (!is_window_visible(label) || is_window_minimised(label)) return;
  Impl::Window* window = impl_->find(label);
  gtk_window_present_with_time(GTK_WINDOW(window->widget), focus_time(window->widget));
}

void GtkDesktop::center_window(std::string_view label) {
  Impl::Window* window = impl_->find(label);
  if (window == nullptr) return;
  GdkDisplay* display = gtk_widget_get_display(window->widget);
  GdkWindow* gdk_window = gtk_widget_get_window(window->widget);
  // A window not yet realised has no GDK window to locate, so the primary monitor is used, then
  // the first one; with no monitor the window stays where it is.
  GdkMonitor* monitor = gdk_window != nullptr
                            ? gdk_display_get_monitor_at_window(display, gdk_window)
                            : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window->widget), &width, &height);
  // The work area leaves out panels. With an area at (0, 27) of 1920x1053 and a window of 800x600,
  // x is 0 + 1120 / 2 = 560 and y is 27 + 453 / 2 = 253, rounded down.
  gtk_window_move(GTK_WINDOW(window->widget), area.x + (area.width - width) / 2,
                  area.y + (area.height - height) / 2);
}

bool GtkDesktop::is_window_visible(std::string_view label) const {
  Impl::Window* window = impl_->find(label);
  return window != nullptr && gtk_widget_get_visible(window->widget);
}

bool GtkDesktop::is_window_minimised(std::string_view label) const {
  Impl::Window* window = impl_->find(label);
  if (window == nullptr) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(window->widget);
  // A window never realised has no GDK window and counts as not minimised.
  return gdk_window != nullptr &&
         (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool GtkDesktop::is_window_focused(std::string_view label) const {
  Impl::Window* window = impl_->find(label);
  return window != nullptr && gtk_window_is_active(GTK_WINDOW(window->widget));
}

std::optional<std::int32_t> GtkDesktop::frontmost_app() const {
  return x11::active_window_pid(gdk_display_get_default());
}

bool GtkDesktop::activate_app(std::int32_t pid) {
  return x11::activate_process(gdk_display_get_default(), pid);
}

Appearance GtkDesktop::appearance() const {
  // GTK_THEME ("Adwaita:dark") overrides every setting.
  if (const char* theme = g_getenv("GTK_THEME"); theme != nullptr) {
    g_autofree gchar* lower = g_ascii_strdown(theme, -1);
    // Matched as a substring in lower case, so "Adwaita-dark" and "Adwaita:Dark" both count.
    if (std::strstr(lower, "dark") != nullptr) return Appearance::kDark;
  }
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return Appearance::kLight;
  gboolean prefer_dark = FALSE;
  g_autofree gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  // The explicit preference is checked before the theme's name, and light is the answer when
  // neither says dark.
  if (prefer_dark) return Appearance::kDark;
  if (theme_name != nullptr) {
    g_autofree gchar* lower = g_ascii_strdown(theme_name, -1);
    if (std::strstr(lower, "dark") != nullptr) return Appearance::kDark;
  }
  return Appearance::kLight;
}

std::expected<void, std::string> GtkDesktop::add_app_action(
    std::string id, std::optional<Accelerator> accelerator) {
  if (impl_->app == nullptr) return std::unexpected("the application is not running");
  if (!g_action_name_is_valid(id.c_str())) {
    return std::unexpected("\"" + id + "\" cannot name an action");
  }
  GActionMap* actions = G_ACTION_MAP(impl_->app);
  // Adding an action under an existing name would replace it in the map, so a repeated id is
  // refused.
  if (g_action_map_lookup_action(actions, id.c_str()) != nullptr) {
    return std::unexpected("the action \"" + id + "\" exists");
  }
  GSimpleAction* action = g_simple_action_new(id.c_str(), nullptr);
  g_signal_connect(action, "activate", G_CALLBACK(Impl::on_action), impl_.get());
  g_action_map_add_action(actions, G_ACTION(action));
  g_object_unref(action);  // the map holds it
  if (accelerator) {
    const std::string name = gtk_accelerator_name(*accelerator);
    const char* accels[] = {name.c_str(), nullptr};
    // Application actions are addressed with the "app." prefix: the id "search" takes its keys as
    // "app.search".
    gtk_application_set_accels_for_action(impl_->app, ("app." + id).c_str(), accels);
  }
  return {};
}

void GtkDesktop::add_menu_hook(MenuHook hook) { impl_->menu_hooks.push_back(std::move(hook)); }

void GtkDesktop::answer_system_quit(bool allow) { impl_->settle_system_quit(allow); }

void GtkDesktop::run_on_main(std::move_only_function<void()> task) {
  // On the main thread the task finishes before this returns, and so runs ahead of tasks that were
  // posted earlier and still wait.
  if (on_main_thread()) {
    task();
    return;
  }
  post_to_main(std::move(task));
}

void GtkDesktop::emit(std::optional<std::string> label, std::string name,
                      std::string payload_json) {
  std::string script = event_script(name, payload_json);
  if (script.empty()) return;
  // The windows are looked up on the main thread when the task runs, so one closed in the meantime
  // is skipped. Without a label the event goes to every window; an unknown label reaches none.
  run_on_main([this, label = std::move(label), script = std::move(script)] {
    for (const auto& [window_label, window] : impl_->windows) {
      if (label && *label != window_label) continue;
      webkit_web_view_evaluate_javascript(window->view, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

// The pointer is borrowed from GTK and holds only until the window is destroyed; null for an
// unknown label.
GtkWindow* GtkDesktop::native_window(std::string_view label) const {
  Impl::Window* window = impl_->find(label);
  return window == nullptr ? nullptr : GTK_WINDOW(window->widget);
}

WebKitWebView* GtkDesktop::native_view(std::string_view label) const {
  Impl::Window* window = impl_->find(label);
  return window == nullptr ? nullptr : window->view;
}

// Initialises GTK as part of the test, but reports a missing display as false where gtk_init would
// end the process.
bool GtkDesktop::display_available() { return gtk_init_check(nullptr, nullptr) == TRUE; }

}  // namespace velmo::platform
