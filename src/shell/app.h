// App: the running application — its managed states, the runtime's pools,
// the event sink and the command dispatcher — wired to a Desktop.
//
//   App app(desktop, paths, context);
//   app.configure();   // spell checking, AppState, URL schemes, dispatcher
//   return app.run();  // the event loop; setup() runs once when it is ready
//
// Members are destroyed in reverse order: the worker pool first, so every
// command task has ended before what it uses goes.
#ifndef VELMO_SHELL_APP_H_
#define VELMO_SHELL_APP_H_

#include <expected>
#include <memory>
#include <string>

#include "platform/desktop.h"
#include "platform/global_shortcuts.h"
#include "platform/page_services.h"
#include "platform/pdf_printing.h"
#include "runtime/blocking_pool.h"
#include "runtime/command.h"
#include "runtime/managed_states.h"
#include "runtime/paths.h"
#include "runtime/worker_pool.h"
#include "shell/app_context.h"
#include "shell/app_windows.h"
#include "shell/builtin_operations.h"
#include "shell/desktop_event_sink.h"
#include "shell/dispatcher.h"
#include "shell/app_exit.h"
#include "shell/quit.h"
#include "shell/vault_file_scheme.h"

namespace velmo::shell {

class App {
 public:
  // `desktop` must outlive the app. Commands go through `table`.
  App(platform::Desktop& desktop, runtime::PathService paths, AppContext context,
      std::span<const runtime::CommandSpec> table);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // How long after the main page has loaded the panels are built (before
  // configure(); tests shorten it).
  void set_panel_prebuild_delay(std::chrono::milliseconds delay) { prebuild_delay_ = delay; }
  // How long a quit waits for the front end's acknowledgement (before
  // configure(); tests shorten it).
  void set_quit_fallback_delay(std::chrono::milliseconds delay) { quit_fallback_delay_ = delay; }
  // The desktop's global shortcuts (before setup; must outlive the app).
  // Without them, registering a shortcut fails.
  void use_global_shortcuts(platform::GlobalShortcuts& shortcuts) { shortcuts_ = &shortcuts; }
  // The opener, dialogs and window buttons that the pages' bridge
  // operations reach (before configure(); they must outlive the app).
  // Without them those operations are refused as not available.
  void set_page_services(platform::PageServices services) { page_services_.emplace(services); }
  // The printer that PDF exports lay documents out and print with (before
  // configure(); it must outlive the app). Without it, exports fail.
  void set_pdf_printer(platform::PdfPrinter& printer) { pdf_printer_ = &printer; }

  // Start-up before the loop (main thread): spell checking on, AppState
  // managed empty, the windows (AppWindows) managed, the updater's state
  // (empty) and service managed, the PDF exporter managed, the app's URL
  // scheme
  // serving the front end, the `velmo-file` scheme serving the open
  // vault's files, the dispatcher as command router and the shell's own
  // operations (BuiltinOperations) beside it.
  void configure();

  // Runs the event loop; answers the process's exit status.
  int run();

  // The setup step, once the loop is ready (main thread): the Quit item and
  // the system's quit requests go through the quit handshake, the main
  // window is built, the two global shortcuts registered, then "setup
  // done" is marked.
  std::expected<void, std::string> setup();

  // A second launch of the app: brings the main window back.
  void reopen();

  runtime::ManagedStates& states() { return states_; }
  // The binary an installed update asked to start once the loop has ended.
  std::optional<std::filesystem::path> restart_binary() const {
    return exit_ ? exit_->restart_binary() : std::nullopt;
  }
  // REQUIRES: configure() ran.
  AppWindows& windows() { return states_.get<AppWindows>(); }
  const runtime::CommandServices& services() const { return services_; }

 private:
  platform::Desktop& desktop_;
  runtime::PathService paths_;
  AppContext context_;
  std::chrono::milliseconds prebuild_delay_ = kPanelPrebuildDelay;
  std::chrono::milliseconds quit_fallback_delay_ = kQuitFallbackDelay;
  platform::UnavailableGlobalShortcuts no_shortcuts_{"this desktop has no global shortcuts"};
  platform::GlobalShortcuts* shortcuts_ = &no_shortcuts_;
  std::optional<platform::PageServices> page_services_;
  platform::PdfPrinter* pdf_printer_ = nullptr;
  runtime::ManagedStates states_;
  // Made by configure(), after the quit handshake it ends the app through;
  // the updater keeps a pointer to it.
  std::unique_ptr<QuitExit> exit_;
  DesktopEventSink events_;
  // Goes after the command workers and before the event sink: stops the
  // open vault's indexer and waits for its task, whose threads tell the
  // windows through events_ and would otherwise outlive it.
  struct IndexerStop {
    runtime::ManagedStates& states;
    ~IndexerStop();
  } indexer_stop_{states_};
  runtime::BlockingPool blocking_;
  runtime::CommandServices services_;
  Dispatcher dispatcher_;
  // Made by configure(), once AppState exists; answers from AppState, so
  // it goes before the states.
  std::unique_ptr<VaultFileScheme> vault_files_;
  std::unique_ptr<BuiltinOperations> builtins_;  // made by configure()
  runtime::WorkerPool workers_;                  // last: destroyed first, its tasks joined
};

// The whole start-up: records the start instant, builds the app context on
// its own thread (exit status 101 on failure), configures the app and runs
// it on `desktop` with the desktop's global shortcuts (none: registering
// fails), `page_services` (none: the pages' opener, dialogs and window
// buttons are not available) and `pdf_printer` (none: PDF exports fail).
// Answers the exit status.
int run(platform::Desktop& desktop, runtime::PathService paths,
        platform::GlobalShortcuts* shortcuts = nullptr,
        std::optional<platform::PageServices> page_services = std::nullopt,
        platform::PdfPrinter* pdf_printer = nullptr);

}  // namespace velmo::shell

#endif  // VELMO_SHELL_APP_H_
