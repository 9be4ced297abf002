// GtkPageServices: the dialogs and window buttons of a GtkDesktop's
// windows, with the GIO opener beside them.
//
// Dialogs are GtkFileChooserNative (a folder chooser; a save chooser that
// confirms overwriting) and GtkMessageDialog, each modal to its window.
// Moving a window by the page starts from the last button press any of the
// app's widgets received, which the window manager needs to take over the
// pointer.
#ifndef VELMO_PLATFORM_LINUX_GTK_PAGE_SERVICES_H_
#define VELMO_PLATFORM_LINUX_GTK_PAGE_SERVICES_H_

#include <memory>

#include "platform/linux/gio_opener.h"
#include "platform/linux/gtk_desktop.h"
#include "platform/page_services.h"

namespace velmo::platform {

class GtkPageServices final : public Dialogs, public WindowControls {
 public:
  // `desktop` must outlive this object. REQUIRES: GTK is initialised
  // (GtkDesktop::display_available() answered true).
  explicit GtkPageServices(GtkDesktop& desktop);
  ~GtkPageServices() override;
  GtkPageServices(const GtkPageServices&) = delete;
  GtkPageServices& operator=(const GtkPageServices&) = delete;

  PageServices services() { return {opener_, *this, *this}; }

  void choose_folder(std::string_view window, FolderDialog dialog, PathChoice done) override;
  void choose_save_path(std::string_view window, SaveDialog dialog, PathChoice done) override;
  void show_message(std::string_view window, MessageDialog dialog, Confirmation done) override;

  void close_window(std::string_view window) override;
  void minimize_window(std::string_view window) override;
  void toggle_maximize_window(std::string_view window) override;
  void start_window_drag(std::string_view window) override;
  void set_window_theme(std::string_view window, Appearance appearance, Rgba background) override;

  struct Press;  // the last button press, kept by a signal emission hook

 private:
  GtkDesktop& desktop_;
  GioOpener opener_;
  std::unique_ptr<Press> last_press_;
  unsigned long press_hook_ = 0;  // the emission hook's id
};

}  // namespace velmo::platform

#endif  // VELMO_PLATFORM_LINUX_GTK_PAGE_SERVICES_H_
