/*
 * Turns HTML into a PDF by laying it out in an offscreen web view and printing that view through
 * GTK's file printer, and reads a PDF's text back page by page with Poppler. Laying out only
 * starts a load; loading, script answers and printing all advance through main loop callbacks,
 * which set the flags that callers poll. The turn method runs that loop one bounded step at a
 * time, so a caller alternates between turning and checking. The same page setup sizes the view
 * and governs the print, which keeps the layout width and the paper in agreement.
 */
#include "platform/linux/gtk_pdf_printer.h"

#include <gtk/gtk.h>
#include <poppler.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <limits>

#include "error/diagnostics.h"

namespace velmo::platform {
namespace {

// CSS pixels per point: the web engine prints 96 pixels to the inch.
constexpr double kPixelsPerPoint = 96.0 / 72.0;

// The file printer of GTK's print backends is known by its translated name.
const char* file_printer_name() { return g_dgettext("gtk30", "Print to File"); }

// A page setup of the default paper with our margins.
GtkPageSetup* make_page_setup() {
  // The caller owns the returned setup and must unref it.
  GtkPageSetup* setup = gtk_page_setup_new();
  // A null name selects the default paper of the current locale. The setup copies the size, which
  // is why it can be freed right after being set.
  GtkPaperSize* paper = gtk_paper_size_new(nullptr);
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_paper_size_free(paper);
  gtk_page_setup_set_top_margin(setup, kPdfMarginPoints, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(setup, kPdfMarginPoints, GTK_UNIT_POINTS);
  gtk_page_setup_set_left_margin(setup, kPdfMarginPoints, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(setup, kPdfMarginPoints, GTK_UNIT_POINTS);
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  return setup;
}

// A script's completion: delivered unless the layout closed first.
struct Evaluation {
  std::function<void(ScriptAnswer)> done;
};

// Reduces a script's result to an integer or to nothing. A failed script, a string, NaN and an
// infinity all give an empty answer, so callers can't tell these cases apart.
ScriptAnswer whole_number(JSCValue* value) {
  if (value == nullptr || !jsc_value_is_number(value)) return std::nullopt;
  const double number = jsc_value_to_double(value);
  constexpr double kLimit = 9.0e18;  // within int64, with room for rounding
  // Converting an out-of-range double to an integer is undefined behaviour, so the range is
  // checked first; int64 ends near 9.22e18.
  if (!std::isfinite(number) || std::fabs(number) > kLimit) return std::nullopt;
  // The fraction is dropped toward zero: 12.9 gives 12 and -12.9 gives -12.
  return static_cast<std::int64_t>(number);
}

// Owns one document's view from load to print. Its signal handlers hold a raw pointer to it, so it
// must stay at one address and disconnect them before it goes.
class GtkPdfLayout final : public PdfLayout {
 public:
  GtkPdfLayout() : setup_(make_page_setup()), cancel_(g_cancellable_new()) {
    const double width =
        gtk_page_setup_get_paper_width(setup_, GTK_UNIT_POINTS) - 2 * kPdfMarginPoints;
    const double height =
        gtk_page_setup_get_paper_height(setup_, GTK_UNIT_POINTS) - 2 * kPdfMarginPoints;
    window_ = gtk_offscreen_window_new();
    g_object_ref_sink(window_);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    // The view is as large as the printable area, converted from points to CSS pixels: 480 points
    // times 96/72 make 640 pixels. Scripts therefore measure the document at about the width it
    // will have on paper.
    gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(width * kPixelsPerPoint),
                                static_cast<int>(height * kPixelsPerPoint));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    // No layout pointer is passed because the handler needs none; it answers every request for a
    // new window with null, which refuses it.
    g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);
    gtk_widget_show_all(window_);
  }

  // The order matters. Cancelling first makes unfinished script calls end without reaching their
  // callbacks, and the handlers are disconnected while the view still exists, since destroying the
  // window can take the view with it.
  ~GtkPdfLayout() override {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    drop_print();
    g_signal_handlers_disconnect_by_data(view_, this);
    // Destroying drops GTK's own hold on the toplevel; the unref after it releases the reference
    // taken in the constructor.
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    g_object_unref(setup_);
  }

  void load(std::string_view html) {
    // WebKit expects a terminated string, which a string_view doesn't guarantee, hence the copy.
    const std::string text(html);
    webkit_web_view_load_html(view_, text.c_str(), nullptr);
  }

  bool is_loading() const override { return !loaded_; }

  void evaluate(std::string_view script, std::function<void(ScriptAnswer)> done) override {
    // The length is passed along, so the script needs no terminator. The Evaluation belongs to
    // on_evaluated from here on, which runs even after a cancel and frees it.
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, cancel_, on_evaluated,
                                        new Evaluation{std::move(done)});
  }

  // Success means only that the print was started; its end shows in printing(). The path must be
  // absolute, or the conversion to a URI fails and its message is returned.
  std::expected<void, std::string> start_print(const std::string& path) override {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) {
      std::string text = error->message;
      g_error_free(error);
      return std::unexpected(text);
    }
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, file_printer_name());
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    // Replaces an earlier print only after the new path has proved usable, so a bad path leaves
    // the earlier one untouched.
    drop_print();
    print_ = webkit_print_operation_new(view_);
    webkit_print_operation_set_print_settings(print_, settings);
    webkit_print_operation_set_page_setup(print_, setup_);
    g_object_unref(settings);
    g_signal_connect(print_, "finished", G_CALLBACK(on_print_finished), this);
    g_signal_connect(print_, "failed", G_CALLBACK(on_print_failed), this);
    // Set before the call, so that a "finished" signal arriving during it isn't overwritten by a
    // late true.
    printing_ = true;
    webkit_print_operation_print(print_);
    return {};
  }

  bool printing() const override { return printing_; }

 private:
  void drop_print() {
    if (print_ == nullptr) return;
    // WebKit may keep the old operation alive past our unref. Left connected, its late "finished"
    // would clear the flag while a newer print is still running.
    g_signal_handlers_disconnect_by_data(print_, this);
    g_object_unref(print_);
    print_ = nullptr;
    // The disconnected handler can no longer clear the flag, so it is cleared here.
    printing_ = false;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // WebKit also reports a failed load as finished, so this flag means that loading has ended,
    // not that it succeeded.
    if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkPdfLayout*>(data)->loaded_ = true;
  }

  // The document arrives through the one load of about:blank; after that,
  // nothing it does takes the view, or a frame of it, anywhere else.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkPdfLayout*>(data);
    // FALSE leaves the decision to WebKit's default handling; responses are not where navigation
    // is stopped.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !self->navigated_) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && std::string_view(uri) == "about:blank") {
        // The permission is spent on first use: a second navigation, even to about:blank, falls
        // through to the refusal below.
        self->navigated_ = true;
        return FALSE;
      }
    }
    // Also reached by requests for new windows. TRUE tells WebKit that the decision has been made
    // here.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    // Frees the callback's holder on every path, including the cancelled one.
    std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // Must be worked out before the error is freed. Other errors still reach the callback, as an
    // empty answer.
    const bool cancelled =
        error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error != nullptr) g_error_free(error);
    const ScriptAnswer answer = whole_number(value);
    if (value != nullptr) g_object_unref(value);
    // A cancel comes from the layout's destructor, so whatever the callback refers to may be gone
    // as well.
    if (!cancelled) evaluation->done(answer);
  }

  static void on_print_finished(WebKitPrintOperation*, gpointer data) {
    // Reached after a failure too, so a false printing() does not by itself prove that a PDF was
    // written.
    static_cast<GtkPdfLayout*>(data)->printing_ = false;
  }

  // Only logs. The flag stays set here because WebKit emits "finished" after "failed", and that
  // handler clears it.
  static void on_print_failed(WebKitPrintOperation*, GError* error, gpointer) {
    velmo::diag("pdf", std::string("printing failed: ") +
                           (error != nullptr ? error->message : "no reason given"));
  }

  GtkPageSetup* setup_;                    // owned; the paper and margins of every print
  GCancellable* cancel_;                   // owned; cancelled when the layout closes
  GtkWidget* window_ = nullptr;            // owned (a reference taken)
  WebKitWebView* view_ = nullptr;          // the window's child
  WebKitPrintOperation* print_ = nullptr;  // owned; the last print started
  bool loaded_ = false;
  bool navigated_ = false;  // the document's own load went through
  bool printing_ = false;
};

}  // namespace

bool GtkPdfPrinter::on_main_thread() const {
  // True only while the calling thread holds the default context, as it does inside a callback of
  // the running main loop.
  return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

std::chrono::steady_clock::time_point GtkPdfPrinter::now() const {
  // A steady clock keeps measured waits correct when the system time is changed.
  return std::chrono::steady_clock::now();
}

void GtkPdfPrinter::turn(std::chrono::milliseconds step) {
  // The timer makes sure the iteration wakes up within the step.
  bool fired = false;
  const guint timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(step.count()),
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &fired, nullptr);
  // Blocks until something is dispatched, which may be any of the app's sources and not just the
  // PDF's. With a step of 50 ms and a load event after 10 ms, this returns at about 10 ms with the
  // timer still pending.
  g_main_context_iteration(nullptr, TRUE);
  // A pending timer must go, since it points at a local variable. One that fired has already
  // removed itself, and removing it again would draw a GLib warning.
  if (!fired) g_source_remove(timer);
}

std::expected<std::unique_ptr<PdfLayout>, std::string> GtkPdfPrinter::lay_out(
    std::string_view html) {
  auto layout = std::make_unique<GtkPdfLayout>();
  // The load only begins here, so the returned layout still reports is_loading() until the main
  // loop has been turned often enough.
  layout->load(html);
  return layout;
}

// An empty list means that the file could not be opened as a PDF, or that it has no pages.
std::vector<std::string> GtkPdfPrinter::page_texts(const std::string& path) const {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return {};
  PopplerDocument* document = poppler_document_new_from_file(uri, nullptr, nullptr);
  g_free(uri);
  if (document == nullptr) return {};
  std::vector<std::string> texts;
  const int pages = poppler_document_get_n_pages(document);
  for (int i = 0; i < pages; ++i) {
    PopplerPage* page = poppler_document_get_page(document, i);
    gchar* text = page != nullptr ? poppler_page_get_text(page) : nullptr;
    // A page without readable text still adds an empty string, so index 0 stays page 1 and the
    // list is as long as the document.
    texts.emplace_back(text != nullptr ? text : "");
    g_free(text);
    if (page != nullptr) g_object_unref(page);
  }
  g_object_unref(document);
  return texts;
}

}  // namespace velmo::platform
