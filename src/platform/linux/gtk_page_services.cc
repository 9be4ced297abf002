/*
 * Puts up native choosers and message boxes for a page and carries out its requests on its own
 * window, which it finds by label through the desktop on each call. Dialog calls return at once:
 * the caller's callback travels on the heap as signal data, and the response handler frees the
 * dialog, runs the callback and then frees its holder. Window dragging depends on shared state, a
 * record of the latest button press that a hook on GTK's widget signal fills in for as long as the
 * services object lives. Theming keeps its state on the window itself, so repeated calls update
 * one style provider.
 */
#include "platform/linux/gtk_page_services.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <string>

namespace velmo::platform {

// A move drag needs the button, root coordinates and timestamp of the press that began it, so they
// are kept together here until the page asks for the drag.
struct GtkPageServices::Press {
  GtkWidget* toplevel = nullptr;  // compared only, never dereferenced
  // Zero means that no press has been recorded yet, as GDK numbers buttons from 1.
  guint button = 0;
  gint x_root = 0, y_root = 0;
  guint32 time = 0;
};

namespace {

// Where each window keeps the style its theme sets.
constexpr char kThemeCssKey[] = "velmo-theme-css";

// Runs for each widget the press is emitted on, so one click may write the same record several
// times as it propagates. Every return is TRUE, because FALSE would remove the hook and later
// presses would go unrecorded.
gboolean remember_press(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
  if (count < 2) return TRUE;
  auto* press = static_cast<GtkPageServices::Press*>(data);
  auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  auto* event = static_cast<GdkEvent*>(g_value_get_boxed(&values[1]));
  // Double and triple clicks arrive on the same signal as extra events of other types, and they
  // leave the record of the plain press alone.
  if (event == nullptr || event->type != GDK_BUTTON_PRESS) return TRUE;
  press->toplevel = gtk_widget_get_toplevel(widget);
  press->button = event->button.button;
  press->x_root = static_cast<gint>(event->button.x_root);
  press->y_root = static_cast<gint>(event->button.y_root);
  press->time = event->button.time;
  return TRUE;  // keep the hook
}

// A label as GTK shows it: underscores would otherwise mark mnemonics.
std::string plain_label(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Doubling the underscore makes GTK draw one literally: "my_file" becomes "my__file" and is
    // shown as "my_file".
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Carries a C++ callback through the single untyped pointer that a GLib signal handler receives.
// The response handler takes ownership, so it must be connected once per allocation.
template <class Done>
struct Pending {
  Done done;
};

void on_path_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending<PathChoice>> pending(static_cast<Pending<PathChoice>*>(data));
  std::optional<std::string> chosen;
  // Cancelling or closing the chooser leaves the choice empty, and so does an accepted item that
  // has no local path.
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (path != nullptr) chosen = path;
    g_free(path);
  }
  // A native dialog is a plain object and not a widget, so this drops the reference its
  // constructor gave us. It goes before the callback, which may open another dialog.
  g_object_unref(dialog);
  pending->done(std::move(chosen));
}

// Hands both the chooser and the callback over to on_path_response. Nothing here waits for the
// user, so the caller must not count on an answer when this returns.
void show_chooser(GtkFileChooserNative* chooser, PathChoice done) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* pending = new Pending<PathChoice>{std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_path_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending<Confirmation>> pending(static_cast<Pending<Confirmation>*>(data));
  // The box is gone before the callback runs, so the callback can close the parent window or show
  // another message without this one still in the way.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Only the confirm button counts as yes. The cancel button, Escape and the window's close button
  // all arrive as other response codes and give false.
  pending->done(response == GTK_RESPONSE_ACCEPT);
}

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::kInfo:
      return GTK_MESSAGE_QUESTION;
    case MessageKind::kWarning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::kError:
      return GTK_MESSAGE_ERROR;
  }
  // Reached only by a value outside the listed kinds, which is then shown as a question.
  return GTK_MESSAGE_QUESTION;
}

std::string css_colour(const Rgba& c, double alpha) {
  return "rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
         "," + std::to_string(alpha) + ")";
}

}  // namespace

GtkPageServices::GtkPageServices(GtkDesktop& desktop)
    : desktop_(desktop), last_press_(std::make_unique<Press>()) {
  // GTK registers a widget's signals when the widget class is first initialised. Taking and
  // releasing a class reference forces that, as the lookup below would otherwise return 0 if no
  // widget existed yet.
  g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
  const guint signal = g_signal_lookup("button-press-event", GTK_TYPE_WIDGET);
  // The hook holds a raw pointer to the press record, which is on the heap so that its address
  // stays fixed.
  press_hook_ = g_signal_add_emission_hook(signal, 0, remember_press, last_press_.get(), nullptr);
}

// The hook is removed in the body, before the members are destroyed. Otherwise the next click
// would write into a freed press record.
GtkPageServices::~GtkPageServices() {
  const guint signal = g_signal_lookup("button-press-event", GTK_TYPE_WIDGET);
  if (press_hook_ != 0) g_signal_remove_emission_hook(signal, press_hook_);
}

void GtkPageServices::choose_folder(std::string_view window, FolderDialog dialog, PathChoice done) {
  // An unknown label gives a null parent, which GTK accepts: the chooser then opens without being
  // attached to a window.
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(dialog.title.c_str(), desktop_.native_window(window),
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open", "_Cancel");
  auto* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(files, FALSE);
  // The answer is delivered as a file name, so locations that have only a URI are kept out of the
  // choice.
  gtk_file_chooser_set_local_only(files, TRUE);
  if (!dialog.start_folder.empty()) {
    gtk_file_chooser_set_current_folder(files, dialog.start_folder.c_str());
  }
  show_chooser(chooser, std::move(done));
}

void GtkPageServices::choose_save_path(std::string_view window, SaveDialog dialog,
                                       PathChoice done) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(dialog.title.c_str(), desktop_.native_window(window),
                                  GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  auto* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  gtk_file_chooser_set_local_only(files, TRUE);
  if (!dialog.start_folder.empty()) {
    gtk_file_chooser_set_current_folder(files, dialog.start_folder.c_str());
  }
  // Sets the text of the name field, which need not belong to an existing file.
  if (!dialog.file_name.empty()) gtk_file_chooser_set_current_name(files, dialog.file_name.c_str());
  for (const FileFilter& wanted : dialog.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const std::string& extension : wanted.extensions) {
      // Filter patterns are case-sensitive, so each extension is added in both cases: "pdf" gives
      // "*.pdf" and "*.PDF". A mixed-case name such as "a.Pdf" matches neither.
      g_autofree gchar* lower = g_ascii_strdown(extension.c_str(), -1);
      g_autofree gchar* upper = g_ascii_strup(extension.c_str(), -1);
      gtk_file_filter_add_pattern(filter, (std::string("*.") + lower).c_str());
      gtk_file_filter_add_pattern(filter, (std::string("*.") + upper).c_str());
    }
    gtk_file_chooser_add_filter(files, filter);  // takes the floating reference
  }
  show_chooser(chooser, std::move(done));
}

void GtkPageServices::show_message(std::string_view window, MessageDialog dialog,
                                   Confirmation done) {
  // The message goes through "%s" because the parameter is a printf format: a text such as "100%
  // done" must not be parsed as one.
  GtkWidget* box = gtk_message_dialog_new(
      desktop_.native_window(window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(dialog.kind), GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(box), plain_label(dialog.cancel_label).c_str(),
                        GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), plain_label(dialog.confirm_label).c_str(),
                        GTK_RESPONSE_ACCEPT);
  // Return confirms a question; a warning or an error waits for a choice.
  gtk_dialog_set_default_response(GTK_DIALOG(box), dialog.kind == MessageKind::kInfo
                                                       ? GTK_RESPONSE_ACCEPT
                                                       : GTK_RESPONSE_CANCEL);
  auto* pending = new Pending<Confirmation>{std::move(done)};
  g_signal_connect(box, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show(box);
}

void GtkPageServices::close_window(std::string_view window) {
  // Asks for a close just as the title bar button does, so the window's delete-event handlers
  // still run and can refuse it.
  if (GtkWindow* native = desktop_.native_window(window)) gtk_window_close(native);
}

void GtkPageServices::minimize_window(std::string_view window) {
  if (GtkWindow* native = desktop_.native_window(window)) gtk_window_iconify(native);
}

void GtkPageServices::toggle_maximize_window(std::string_view window) {
  GtkWindow* native = desktop_.native_window(window);
  if (native == nullptr) return;
  if (gtk_window_is_maximized(native)) {
    gtk_window_unmaximize(native);
  } else {
    gtk_window_maximize(native);
  }
}

void GtkPageServices::start_window_drag(std::string_view window) {
  GtkWindow* native = desktop_.native_window(window);
  if (native == nullptr) return;
  const Press& press = *last_press_;
  // The record may belong to another window of the app, or to one already destroyed, so it is used
  // only when its toplevel is this very window.
  if (press.toplevel == GTK_WIDGET(native) && press.button != 0) {
    gtk_window_begin_move_drag(native, static_cast<gint>(press.button), press.x_root, press.y_root,
                               press.time);
    return;
  }
  // No press of this window seen: start from where the pointer is.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(native));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // With no press to quote, the drag claims the primary button and the current time.
  gtk_window_begin_move_drag(native, 1, x, y, GDK_CURRENT_TIME);
}

void GtkPageServices::set_window_theme(std::string_view window, Appearance appearance,
                                       Rgba background) {
  GtkWindow* native = desktop_.native_window(window);
  WebKitWebView* view = desktop_.native_view(window);
  if (native == nullptr || view == nullptr) return;
  // A see-through window stays as see-through as it was built.
  GdkRGBA current{};
  // Only the alpha is kept from the old colour; red, green and blue come from the caller, scaled
  // from 0..255 to 0..1. A channel of 51 becomes 0.2, and a view with alpha 0 stays fully
  // transparent.
  webkit_web_view_get_background_color(view, &current);
  const GdkRGBA colour{background.r / 255.0, background.g / 255.0, background.b / 255.0,
                       current.alpha};
  webkit_web_view_set_background_color(view, &colour);

  auto* css = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(native), kThemeCssKey));
  if (css == nullptr) {
    css = gtk_css_provider_new();
    // The provider is attached to this window's style context alone, so other windows keep their
    // colours. One step above application priority lets it win over app-wide style sheets.
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(native)),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    // The window takes over the reference from creation and releases it when it is finalised.
    // Later calls find the provider here and do not stack up new ones.
    g_object_set_data_full(G_OBJECT(native), kThemeCssKey, css, g_object_unref);
  }
  const std::string rule =
      "window { background-color: " + css_colour(background, current.alpha) + "; }";
  // Loading replaces the provider's previous rules, so only the latest background applies.
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);

#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(native));
  // The GDK window is null until the GTK window is realised, and under Wayland it is of another
  // type. In both cases the title bar variant is left alone.
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    char dark[] = "dark", light[] = "light";
    gdk_x11_window_set_theme_variant(gdk_window, appearance == Appearance::kDark ? dark : light);
  }
#else
  (void)appearance;
#endif
}

}  // namespace velmo::platform
