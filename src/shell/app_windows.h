// AppWindows: the app's three windows — the main window ("main"), the find
// panel ("find") and the Quick Capture panel ("capture") — built, shown and
// hidden, and the bookkeeping that lets a panel summoned from another
// application hand the focus back to it when dismissed.
//
// The main window is built hidden at setup and shown once its page has
// loaded; closing it only hides it unless a quit is under way. The panels
// are built hidden some seconds after the main page has loaded (or at once
// when first summoned) and from then on are shown and hidden; a panel that
// was destroyed is built anew when next summoned.
//
// One value per app, managed by the app so that the window commands reach
// it. Every operation runs on the main thread; the flags are atomics so
// that the pre-build timer's thread and commands may read them without a
// lock.
#ifndef VELMO_SHELL_APP_WINDOWS_H_
#define VELMO_SHELL_APP_WINDOWS_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "runtime/event_sink.h"
#include "runtime/one_shot_timer.h"
#include "shell/find_open.h"

namespace velmo::shell {

inline constexpr std::string_view kFindPanel = "find";
inline constexpr std::string_view kCapturePanel = "capture";

// How long after the main page has loaded the panels are built, so that a
// first summon finds them ready without slowing the start.
inline constexpr std::chrono::milliseconds kPanelPrebuildDelay{3000};

// One panel: its label, the timing label marked when it is shown, and the
// description of its window.
struct PanelSpec {
  std::string_view label;
  std::string_view shown_mark;  // "find shown", "capture shown"
  platform::WindowSpec (*window)();
};

// The find panel: "index.html?find=1", "Velmo — Find", 640 x 440 (at least
// 480 x 240); the Quick Capture panel: "index.html?capture=1",
// "Velmo — Quick Capture", 560 x 220 (at least 420 x 180). Both hidden when
// built, without the system's title bar, resizable, above normal windows,
// see-through where their page draws nothing, on the app's pages only.
platform::WindowSpec find_window_spec();
platform::WindowSpec capture_window_spec();
extern const PanelSpec kFindPanelSpec;
extern const PanelSpec kCapturePanelSpec;

class AppWindows {
 public:
  // `desktop` and `events` must outlive this object.
  AppWindows(platform::Desktop& desktop, runtime::EventSink& events,
             std::chrono::milliseconds prebuild_delay = kPanelPrebuildDelay);
  // Cancels pending pre-builds.
  ~AppWindows();
  AppWindows(const AppWindows&) = delete;
  AppWindows& operator=(const AppWindows&) = delete;

  // --- the main window ---

  // Builds the hidden main window (setup). Each time its page finishes
  // loading it is shown and focused, "main page loaded" is marked, and the
  // panels' pre-build is scheduled.
  std::expected<void, std::string> build_main_window();
  // Restores, shows and focuses the main window if it exists.
  void show_main_window();
  // Whether the person is in the main window right now: it exists, this
  // app is in front, and it is visible, not minimised and focused.
  bool user_is_in_main_window() const;
  // While a quit is under way, closing the main window closes it; else a
  // close only hides it.
  void set_quitting(bool quitting) { quitting_ = quitting; }
  bool quitting() const { return quitting_; }

  // --- the panels ---

  // Builds each missing panel, Quick Capture first; an existing one is left
  // alone. A panel that cannot be built is reported on standard error and
  // stays absent.
  void prebuild_panels();
  // Summons the panel: focuses it when visible (never hides it); else shows
  // it, built first when missing, or as soon as its page has loaded. When
  // the person was in another application with the main window visible,
  // the main window is hidden meanwhile.
  void show_panel(const PanelSpec& panel);
  // Hides the panel `label` and hands the focus back to the application
  // that was in front when it was summoned, showing the main window again
  // behind it if the summon hid it. Nothing for any other label.
  void hide_panel(std::string_view label);
  // A note chosen in the find panel: brings the main window forward, sends
  // "velmo:find-open" with `choice` to every window and hides the find
  // panel without handing the focus to another application.
  void find_open_note(const FindOpen& choice);
  // Whether the Quick Capture page has loaded in a live window.
  bool capture_panel_ready() const;

 private:
  struct PanelFlags {
    std::atomic<bool> loaded{false};        // the page loaded since it was built
    std::atomic<bool> show_on_load{false};  // show it once the page has loaded
  };

  PanelFlags& flags(std::string_view label);
  const PanelSpec* panel_of(std::string_view label) const;
  void main_page_loaded();
  std::expected<void, std::string> build_panel(const PanelSpec& panel);
  void panel_loaded(const PanelSpec& panel);
  void panel_destroyed(const PanelSpec& panel);
  bool hide_main_if_user_elsewhere();
  void return_to_previous_app(bool show_main);

  platform::Desktop& desktop_;
  runtime::EventSink& events_;
  const std::chrono::milliseconds prebuild_delay_;

  PanelFlags find_;
  PanelFlags capture_;
  // The application in front when a panel was summoned; 0: none.
  std::atomic<std::int32_t> previous_app_pid_{0};
  std::atomic<bool> main_hidden_by_panel_{false};
  // The next hiding or destruction of a panel hands the focus to nobody.
  std::atomic<bool> skip_focus_return_{false};
  std::atomic<bool> quitting_{false};

  // Gone when this object goes, so a pre-build already posted to the main
  // thread does nothing.
  std::shared_ptr<int> alive_;
  // One per load of the main page (a reload schedules another pre-build).
  std::vector<std::unique_ptr<runtime::OneShotTimer>> prebuild_timers_;
};

}  // namespace velmo::shell

#endif  // VELMO_SHELL_APP_WINDOWS_H_
