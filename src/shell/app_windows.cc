/*
 * Turns desktop callbacks and summons into the building, showing and hiding of the main window and
 * its two panels. The main window comes first: its page load shows it and starts a timer, whose
 * work is posted back to the main thread to build the panels. A summon notes the application in
 * front before it shows anything; hiding or losing a panel uses that note once to give the focus
 * back. A panel that isn't loaded yet only gets a flag, and its load callback does the showing.
 */
#include "shell/app_windows.h"

#include <unistd.h>

#include "error/diagnostics.h"
#include "runtime/timings.h"
#include "shell/app_context.h"
#include "shell/main_window.h"
#include "shell/navigation.h"

namespace velmo::shell {
namespace {

// A panel's window; only the page, title and sizes differ between the two.
platform::WindowSpec panel_window_spec(std::string_view label, std::string_view query,
                                       std::string_view title, int width, int height, int min_width,
                                       int min_height) {
  platform::WindowSpec window_spec;
  window_spec.label = std::string(label);
  window_spec.url = std::string(kAppOrigin) + "/index.html?" + std::string(query);
  window_spec.title = std::string(title);
  window_spec.width = width;
  window_spec.height = height;
  window_spec.min_width = min_width;
  window_spec.min_height = min_height;
  window_spec.decorated = false;
  window_spec.visible = false;
  window_spec.resizable = true;
  window_spec.always_on_top = true;
  // No colour of its own: the page draws the panel's rounded frame.
  window_spec.background = platform::Rgba{0, 0, 0, 0};
  window_spec.navigation_filter = is_app_url;
  return window_spec;
}

std::int32_t this_process() { return static_cast<std::int32_t>(::getpid()); }

}  // namespace

platform::WindowSpec find_window_spec() {
  return panel_window_spec(kFindPanel, "find=1", "Velmo — Find", 640, 440, 480, 240);
}

platform::WindowSpec capture_window_spec() {
  return panel_window_spec(kCapturePanel, "capture=1", "Velmo — Quick Capture", 560, 220, 420, 180);
}

const PanelSpec kFindPanelSpec{kFindPanel, "find shown", find_window_spec};
const PanelSpec kCapturePanelSpec{kCapturePanel, "capture shown", capture_window_spec};

AppWindows::AppWindows(platform::Desktop& desktop, runtime::EventSink& events,
                       std::chrono::milliseconds prebuild_delay)
    : desktop_(desktop),
      events_(events),
      prebuild_delay_(prebuild_delay),
      alive_(std::make_shared<int>(0)) {}

AppWindows::~AppWindows() {
  // The token goes first, so work a timer has already posted to the main thread finds it expired.
  // Joining the timers next means none of them still uses this object when its members go.
  alive_.reset();
  prebuild_timers_.clear();  // cancels and joins the timers
}

// --- the main window ---

std::expected<void, std::string> AppWindows::build_main_window() {
  platform::WindowSpec window_spec = main_window_spec(desktop_.appearance());
  window_spec.on_page_loaded = [this] { main_page_loaded(); };
  window_spec.on_close_requested = [this] {
    if (quitting_) return true;
    desktop_.hide_window(kMainWindow);
    return false;
  };
  return desktop_.create_window(std::move(window_spec));
}

void AppWindows::main_page_loaded() {
  desktop_.show_window(kMainWindow);
  runtime::timings::mark("main page loaded");
  // The panels' pages load while the person starts working, not before the
  // main window shows. Every load schedules a pre-build; it builds only
  // what is missing.
  std::weak_ptr<int> alive = alive_;
  // The check of `alive` belongs inside the posted call: this object may go between the timer
  // firing and the main thread getting to the work.
  prebuild_timers_.push_back(
      std::make_unique<runtime::OneShotTimer>("velmo-panels", prebuild_delay_, [this, alive] {
        desktop_.run_on_main([this, alive] {
          if (!alive.expired()) prebuild_panels();
        });
      }));
}

void AppWindows::show_main_window() {
  if (desktop_.has_window(kMainWindow)) desktop_.show_window(kMainWindow);
}

bool AppWindows::user_is_in_main_window() const {
  // An empty frontmost_app() equals no process id, so with nothing in front the answer is false.
  return desktop_.has_window(kMainWindow) && desktop_.frontmost_app() == this_process() &&
         desktop_.is_window_visible(kMainWindow) && !desktop_.is_window_minimised(kMainWindow) &&
         desktop_.is_window_focused(kMainWindow);
}

// --- the panels ---

AppWindows::PanelFlags& AppWindows::flags(std::string_view label) {
  // Any label but "find" lands on the capture flags, so callers pass a panel's own label, not one
  // from outside; panel_of() is the one that sorts out strangers.
  return label == kFindPanel ? find_ : capture_;
}

const PanelSpec* AppWindows::panel_of(std::string_view label) const {
  if (label == kFindPanel) return &kFindPanelSpec;
  if (label == kCapturePanel) return &kCapturePanelSpec;
  return nullptr;
}

std::expected<void, std::string> AppWindows::build_panel(const PanelSpec& panel) {
  platform::WindowSpec window_spec = panel.window();
  // Both callbacks keep a reference to `panel`, so it must outlive the window; the two
  // namespace-level specs do.
  window_spec.on_page_loaded = [this, &panel] { panel_loaded(panel); };
  window_spec.on_destroyed = [this, &panel] { panel_destroyed(panel); };
  return desktop_.create_window(std::move(window_spec));
}

void AppWindows::prebuild_panels() {
  for (const PanelSpec* panel : {&kCapturePanelSpec, &kFindPanelSpec}) {
    if (desktop_.has_window(panel->label)) continue;
    flags(panel->label).loaded = false;
    if (auto built = build_panel(*panel); !built) {
      diag("panels",
           "couldn't prepare the " + std::string(panel->label) + " panel: " + built.error());
    }
  }
}

void AppWindows::panel_loaded(const PanelSpec& panel) {
  PanelFlags& f = flags(panel.label);
  f.loaded = true;
  // Taken and cleared in one step: a later reload finds false and leaves the panel as it is.
  if (f.show_on_load.exchange(false)) {
    // Shown where it was built (centred), without "velmo:panel-shown": the
    // page has only just started and knows it is showing.
    desktop_.show_window(panel.label);
    desktop_.focus_window(panel.label);
    runtime::timings::mark(panel.shown_mark);
  }
}

void AppWindows::show_panel(const PanelSpec& panel) {
  PanelFlags& f = flags(panel.label);
  if (desktop_.has_window(panel.label)) {
    if (desktop_.is_window_visible(panel.label)) {
      desktop_.focus_window(panel.label);
      return;
    }
    // The application in front has to be read before the panel is shown, since afterwards it would
    // be this one.
    hide_main_if_user_elsewhere();
    if (!f.loaded) {
      f.show_on_load = true;
      return;
    }
    desktop_.center_window(panel.label);
    desktop_.show_window(panel.label);
    desktop_.focus_window(panel.label);
    runtime::timings::mark(panel.shown_mark);
    events_.emit(runtime::EventTarget::to(std::string(panel.label)), "velmo:panel-shown", nullptr);
    return;
  }
  const bool hid_main = hide_main_if_user_elsewhere();
  // Both flags are set before the build, so that the load callback finds them right however soon
  // it comes.
  f.loaded = false;
  f.show_on_load = true;
  if (!build_panel(panel)) {
    // Not reported: the summon simply does nothing, and the main window it
    // hid comes back.
    f.show_on_load = false;
    if (hid_main) {
      desktop_.show_window_behind(kMainWindow);
      main_hidden_by_panel_ = false;
    }
  }
}

bool AppWindows::hide_main_if_user_elsewhere() {
  const bool main_visible =
      desktop_.has_window(kMainWindow) && desktop_.is_window_visible(kMainWindow);
  const std::optional<std::int32_t> front = desktop_.frontmost_app();
  // With 4242 in front and the main window visible, 4242 is noted, the main window is hidden and
  // the result is true. If this process is in front, neither changes. If nothing is known to be in
  // front, a visible main window is hidden too, but the noted id stays as it was.
  bool elsewhere = true;
  if (front && *front == this_process()) {
    elsewhere = false;
  } else if (front) {
    previous_app_pid_ = *front;
  }
  if (main_visible && elsewhere) {
    desktop_.hide_window(kMainWindow);
    main_hidden_by_panel_ = true;
    return true;
  }
  return false;
}

void AppWindows::hide_panel(std::string_view label) {
  const PanelSpec* panel = panel_of(label);
  if (panel == nullptr) return;
  desktop_.hide_window(panel->label);
  events_.emit(runtime::EventTarget::to(std::string(panel->label)), "velmo:panel-hidden", nullptr);
  // Read and cleared even when the focus is to stay in the app, so that an old note can't bring
  // the main window up after a later panel.
  const bool hid_main = main_hidden_by_panel_.exchange(false);
  if (skip_focus_return_.exchange(false)) {
    previous_app_pid_ = 0;
    return;
  }
  return_to_previous_app(hid_main);
}

void AppWindows::return_to_previous_app(bool show_main) {
  // Taken once: the id is 0 afterwards, so a second dismissal can't activate the same application
  // again.
  const std::int32_t pid = previous_app_pid_.exchange(0);
  if (pid > 0) desktop_.activate_app(pid);
  // Back behind the application just re-activated, without the focus.
  if (show_main && desktop_.has_window(kMainWindow)) desktop_.show_window_behind(kMainWindow);
}

void AppWindows::panel_destroyed(const PanelSpec& panel) {
  PanelFlags& f = flags(panel.label);
  f.loaded = false;
  f.show_on_load = false;
  const bool hid_main = main_hidden_by_panel_.exchange(false);
  if (skip_focus_return_.exchange(false)) {
    previous_app_pid_ = 0;
    return;
  }
  // A pre-built panel destroyed without a summon has neither to give back, and nothing is
  // activated.
  if (hid_main || previous_app_pid_ > 0) return_to_previous_app(hid_main);
}

void AppWindows::find_open_note(const FindOpen& choice) {
  // Must be set before hide_panel() runs below, which uses the flag up and forgets the noted
  // application instead of activating it.
  skip_focus_return_ = true;
  if (desktop_.has_window(kMainWindow)) {
    desktop_.show_window(kMainWindow);
    events_.emit(runtime::EventTarget::all(), "velmo:find-open", choice.to_json());
  }
  if (desktop_.has_window(kFindPanel)) hide_panel(kFindPanel);
}

bool AppWindows::capture_panel_ready() const {
  return capture_.loaded && desktop_.has_window(kCapturePanel);
}

}  // namespace velmo::shell
