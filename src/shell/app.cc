/*
 * Wires the application to a desktop and carries it from start-up to an exit status. The free
 * function run() builds the context, then an App in an inner scope, and takes it through
 * configure() and its event loop. configure() fills the shared states and registers handlers that
 * the desktop calls back later; setup(), called through the loop, looks those states up again to
 * install quitting and build the main window. The App is gone before any replacement binary is
 * started.
 */
#include "shell/app.h"

#include <cstdio>

#include "commands/app_state.h"
#include "commands/frame.h"
#include "error/diagnostics.h"
#include "runtime/timings.h"
#include "shell/app_icon.h"
#include "shell/command_table.h"
#include "shell/pdf_export.h"
#include "shell/shortcuts.h"
#include "shell/updater.h"

namespace velmo::shell {
namespace {

// Long blocking work (PDF export, attachment search, suggestions) never
// needs more threads than this at once.
constexpr std::size_t kBlockingThreads = 16;

}  // namespace

// Members are initialized in the order of their declaration, so dispatcher_ is given workers_
// before that pool is constructed. The Dispatcher constructor may keep a reference to it but must
// not use it yet.
App::App(platform::Desktop& desktop, runtime::PathService paths, AppContext context,
         std::span<const runtime::CommandSpec> table)
    : desktop_(desktop),
      paths_(std::move(paths)),
      context_(std::move(context)),
      events_(desktop),
      blocking_("velmo-blocking", kBlockingThreads),
      services_{events_, paths_, blocking_, states_},
      dispatcher_(table, services_, workers_),
      workers_("velmo-worker", runtime::WorkerPool::default_size()) {}

App::IndexerStop::~IndexerStop() {
  // AppState exists only once configure() has run; an App destroyed before that has no indexer to
  // stop.
  if (auto* state = states.find<commands::AppState>()) commands::stop_indexer(*state);
}

void App::configure() {
  desktop_.enable_spell_checking();
  // A missing icon is only reported and start-up goes on, unlike the failures in setup().
  if (auto icon = desktop_.set_default_icon(app_icon_png()); !icon) {
    diag("shell", "the windows have no icon: " + icon.error());
  }
  // The order follows the dependencies: the quit handshake takes the windows, QuitExit takes the
  // handshake, and the updater takes a pointer to QuitExit. The references are used after further
  // states are added, so manage() must not move earlier ones.
  auto& state = states_.manage<commands::AppState>();
  auto& windows = states_.manage<AppWindows>(desktop_, events_, prebuild_delay_);
  auto& quit = states_.manage<QuitHandshake>(desktop_, windows, quit_fallback_delay_);
  exit_ = std::make_unique<QuitExit>(desktop_, quit);
  states_.manage<UpdateState>();
  states_.manage<Updater>(UpdaterSetup{
      .config = {.endpoint = context_.update_endpoint,
                 .public_key = context_.update_public_key,
                 .running_version = context_.version},
      .fetcher = updater::make_https_fetcher(),
      .exit = exit_.get(),
  });
  states_.manage<pdf_export::PdfExport>(desktop_, pdf_printer_,
                                        page_services_ ? &page_services_->opener : nullptr);
  desktop_.register_scheme(std::string(kAppScheme), [this](platform::SchemeRequest request,
                                                           platform::SchemeResponder respond) {
    respond(context_.serve(request.path));
  });
  // Made before its scheme is registered, because the handler dereferences vault_files_ without a
  // check.
  vault_files_ = std::make_unique<VaultFileScheme>(state);
  desktop_.register_scheme(
      std::string(kVaultFileScheme),
      [this](platform::SchemeRequest request, platform::SchemeResponder respond) {
        vault_files_->handle(std::move(request), std::move(respond));
      });
  builtins_ = std::make_unique<BuiltinOperations>(desktop_, page_services_, paths_);
  desktop_.set_command_router(
      [this](platform::Invocation&& invocation, platform::Resolver& resolver) {
        // Tested before the invocation is moved away. One that names a service goes to the
        // built-in operations and counts as handled; for the others the dispatcher's own answer is
        // returned.
        if (!invocation.service.empty()) {
          builtins_->route(std::move(invocation), resolver);
          return true;
        }
        return dispatcher_.route(std::move(invocation), resolver);
      });
}

int App::run() {
  const int status = desktop_.run({
      .setup = [this] { return setup(); },
      .on_reopen = [this] { reopen(); },
      .on_system_quit = [this] { return states_.get<QuitHandshake>().system_asked_to_quit(); },
  });
  // Renders still posted to the loop will never run.
  states_.get<pdf_export::PdfExport>().close();
  return status;
}

// The first failing step ends setup with a message that names it, and the later steps do not run.
std::expected<void, std::string> App::setup() {
  auto& quit = states_.get<QuitHandshake>();
  if (auto installed = quit.install_menu(); !installed) {
    return std::unexpected("the Quit item could not be installed: " + installed.error());
  }
  quit.install_system_quit();
  if (auto built = windows().build_main_window(); !built) {
    return std::unexpected("the main window could not be built: " + built.error());
  }
  // shortcuts_ is never null: until use_global_shortcuts() is called it points to no_shortcuts_,
  // so both calls can dereference it.
  capture_shortcut::init(states_, *shortcuts_, windows(), paths_);
  find_panel::init(states_, *shortcuts_, windows(), paths_);
  runtime::timings::mark("setup done");
  return {};
}

void App::reopen() { windows().show_main_window(); }

int run(platform::Desktop& desktop, runtime::PathService paths,
        platform::GlobalShortcuts* shortcuts,
        std::optional<platform::PageServices> page_services,
        platform::PdfPrinter* pdf_printer) {
  runtime::timings::start();
  auto context = make_app_context_on_own_thread();
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 101;
  }
  // Declared outside the inner scope because the path has to survive the App it is read from.
  std::optional<std::filesystem::path> restart;
  int status = 0;
  {
    App app(desktop, std::move(paths), std::move(*context), command_table());
    // The optional services are set before configure(), which hands the printer and page services
    // on to the objects it makes.
    if (shortcuts != nullptr) app.use_global_shortcuts(*shortcuts);
    if (page_services) app.set_page_services(*page_services);
    if (pdf_printer != nullptr) app.set_pdf_printer(*pdf_printer);
    app.configure();
    status = app.run();
    restart = app.restart_binary();
  }
  // An installed update starts once this copy has closed its vault, its
  // windows and its instance.
  if (restart) {
    // A return from exec_binary() is treated as failure: the reason is printed and status 1
    // replaces the loop's own status.
    const std::string reason = exec_binary(*restart);
    std::fprintf(stderr, "[update] could not start %s: %s\n", restart->c_str(), reason.c_str());
    return 1;
  }
  return status;
}

}  // namespace velmo::shell
