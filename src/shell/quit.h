// QuitHandshake: every way of quitting (the Quit item or Ctrl+Q, the tray's
// Quit, the system asking the app to end) first asks the main window's
// front end to save. The front end answers quit_acknowledged at once, then
// quit_app (saved: go on) or cancel_quit (saving failed: stay). A front end
// that cannot be reached ends the app at once; one that does not
// acknowledge within the fallback delay is quit for. The system's request
// is put off and settled by whichever of these ends the handshake.
//
//   idle --request_quit--> quitting: "velmo:quit-requested" to "main",
//                          fallback armed for this request's generation
//   quitting --quit_acknowledged--> quitting, fallback disarmed
//   quitting --quit_app / fallback fires--> ended (a waiting system told yes)
//   any --cancel_quit--> idle (a waiting system told no)
//
// A request while quitting does nothing. The generation counter advances
// with each request that reached the page, each acknowledgement and each
// cancel, so a fallback of an earlier request never acts on a later one.
//
// One value per app, managed so that the commands and the menu hook reach
// it. Everything runs on the main thread except the fallback's wait; the
// flags are atomics all the same, as the updater may read them elsewhere.
#ifndef VELMO_SHELL_QUIT_H_
#define VELMO_SHELL_QUIT_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accelerator.h"
#include "platform/desktop.h"
#include "runtime/command.h"
#include "runtime/one_shot_timer.h"
#include "shell/app_windows.h"

namespace velmo::shell {

// How long a quit request waits for the front end's acknowledgement.
inline constexpr std::chrono::milliseconds kQuitFallbackDelay{5000};

// The Quit item of the application menu.
struct QuitItem {
  std::string id;     // "velmo-quit"
  std::string title;  // "Quit Velmo"
  // CmdOrCtrl+Q; none when its text does not parse.
  std::optional<platform::Accelerator> accelerator;
};

namespace quit {

inline constexpr std::string_view kQuitItemId = "velmo-quit";
inline constexpr std::string_view kQuitRequestedEvent = "velmo:quit-requested";

// The Quit item (also an entry of kind "quit" of the front end's menu).
QuitItem quit_item();

}  // namespace quit

class QuitHandshake {
 public:
  // `desktop` and `windows` must outlive the handshake.
  QuitHandshake(platform::Desktop& desktop, AppWindows& windows,
                std::chrono::milliseconds fallback_delay = kQuitFallbackDelay);
  // Disarms a pending fallback.
  ~QuitHandshake();
  QuitHandshake(const QuitHandshake&) = delete;
  QuitHandshake& operator=(const QuitHandshake&) = delete;

  // Setup: makes the Quit item an action of the app with its accelerator
  // and adds the menu hook that turns "velmo-quit" into request_quit().
  // Fails with the desktop's reason.
  std::expected<void, std::string> install_menu();
  // Setup: from now on the system's requests to end go through the
  // handshake; before, they end the app at once.
  void install_system_quit();

  // The system asks the app to end (AppHooks::on_system_quit): answers true
  // to end now (before install_system_quit), else starts or joins the
  // handshake and answers false, the answer coming through
  // Desktop::answer_system_quit.
  bool system_asked_to_quit();

  // Starts the handshake unless one is under way.
  void request_quit();
  // Ends the handshake without the front end: a waiting system is answered
  // `allow`; else, when allowed, the app ends with status 0.
  void finish(bool allow);

  // The commands' bodies: quit_app ends the app (or tells a waiting system
  // yes); cancel_quit returns to idle (a waiting system told no);
  // acknowledge disarms the fallback and nothing else.
  void quit_app();
  void cancel_quit();
  void acknowledge();

  // Whether a quit is under way. The updater sets it before it ends the app.
  bool quitting() const { return quitting_; }
  void mark_quitting();

 private:
  void set_quitting(bool quitting);
  void arm_fallback(std::uint64_t generation);

  platform::Desktop& desktop_;
  AppWindows& windows_;  // closes the main window for good while quitting
  const std::chrono::milliseconds fallback_delay_;

  std::atomic<bool> quitting_{false};           // a quit is under way
  std::atomic<std::uint64_t> quit_request_{0};  // the generation; wraps around
  std::atomic<bool> awaiting_system_{false};    // the system waits for its answer
  // The app the system's requests are settled for; set once, by
  // install_system_quit.
  std::atomic<platform::Desktop*> system_quit_app_{nullptr};

  // Gone when the handshake goes, so a fallback already posted to the main
  // thread does nothing.
  std::shared_ptr<int> alive_;
  std::unique_ptr<runtime::OneShotTimer> fallback_;  // the latest request's
};

// The commands, all synchronous, all answering null.
runtime::CommandOutcome quit_app(runtime::CommandCall& call);
runtime::CommandOutcome cancel_quit(runtime::CommandCall& call);
runtime::CommandOutcome quit_acknowledged(runtime::CommandCall& call);

}  // namespace velmo::shell

#endif  // VELMO_SHELL_QUIT_H_
