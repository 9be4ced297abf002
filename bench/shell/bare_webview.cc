// The floor for the app's start: a bare GTK window holding a WebKitGTK web
// view that loads an empty page, and nothing else. It prints the line the
// app prints for "main page loaded" (milliseconds since main began), at the
// same moment: the page's load finished and the window shown.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

namespace {

std::chrono::steady_clock::time_point g_start;

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  gtk_widget_show_all(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - g_start;
  std::fprintf(stderr, "[velmo-timing] %8.1f ms  main page loaded\n", ms.count());
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  g_start = std::chrono::steady_clock::now();
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>",
                            "about:blank");
  gtk_main();
  return 0;
}
