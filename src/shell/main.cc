// The Velmo desktop app.
#include "error/diagnostics.h"
#include "platform/allocator_settings.h"
#include "platform/linux/gtk_desktop.h"
#include "platform/linux/gtk_page_services.h"
#include "platform/linux/gtk_pdf_printer.h"
#include "platform/linux/keybinder_shortcuts.h"
#include "runtime/paths.h"
#include "runtime/timings.h"
#include "shell/app.h"
#include "shell/app_context.h"

int main() {
  // Before any thread starts, so that none has an arena of its own yet.
  velmo::platform::limit_allocator_retention();
  // Second, so that if it starts a thread, the allocator limit above is already in place.
  velmo::runtime::timings::start();
  // Tested before the desktop is constructed, so a session without a display ends with a readable
  // message and exit status 1.
  if (!velmo::platform::GtkDesktop::display_available()) {
    velmo::diag("velmo",
                "no display to open: start Velmo from a desktop session (DISPLAY or "
                "WAYLAND_DISPLAY must name a running display)");
    return 1;
  }
  // These four locals are lent to run by reference or pointer and live until it returns. They are
  // destroyed in reverse order, so page_services goes before the desktop it was built on.
  velmo::platform::GtkDesktop desktop{std::string(velmo::shell::kAppId)};
  velmo::platform::KeybinderShortcuts shortcuts;
  velmo::platform::GtkPageServices page_services(desktop);
  velmo::platform::GtkPdfPrinter pdf_printer;
  return velmo::shell::run(desktop,
                           velmo::runtime::PathService(velmo::runtime::PathEnvironment::current()),
                           &shortcuts, page_services.services(), &pdf_printer);
}
