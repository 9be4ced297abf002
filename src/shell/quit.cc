/*
 * Carries a quit from its request to its end. request_quit() raises quitting_, emits the event and
 * arms a timer; finish() is where the paths meet, and awaiting_system_ decides there between
 * answering the system and ending the app. The timer keeps the generation it was armed with, and
 * an acknowledgement or cancel moves quit_request_ on, so a late timer finds a different number
 * and does nothing.
 */
#include "shell/quit.h"

#include "error/diagnostics.h"
#include "platform/place_words.h"
#include "shell/main_window.h"

namespace velmo::shell {

namespace quit {

QuitItem quit_item() {
  auto accelerator = platform::parse_accelerator("CmdOrCtrl+Q");
  return QuitItem{
      .id = std::string(kQuitItemId),
      .title = "Quit Velmo",
      .accelerator = accelerator ? std::optional(*accelerator) : std::nullopt,
  };
}

}  // namespace quit

QuitHandshake::QuitHandshake(platform::Desktop& desktop, AppWindows& windows,
                             std::chrono::milliseconds fallback_delay)
    : desktop_(desktop),
      windows_(windows),
      fallback_delay_(fallback_delay),
      alive_(std::make_shared<int>(0)) {}

QuitHandshake::~QuitHandshake() = default;

std::expected<void, std::string> QuitHandshake::install_menu() {
  QuitItem item = quit::quit_item();
  // On failure the hook is not added either.
  if (auto added = desktop_.add_app_action(item.id, item.accelerator); !added) return added;
  desktop_.add_menu_hook([this](std::string_view id) {
    if (id == quit::kQuitItemId) request_quit();
  });
  return {};
}

void QuitHandshake::install_system_quit() {
  platform::Desktop* none = nullptr;
  // Only the first call stores the desktop; later ones find the pointer set and change nothing.
  system_quit_app_.compare_exchange_strong(none, &desktop_);
}

bool QuitHandshake::system_asked_to_quit() {
  if (system_quit_app_.load() == nullptr) return true;
  diag("quit", std::string(platform::place_word(platform::Place::kSystem)) +
                   " asked to quit; flushing first");
  // Must be set before request_quit(): without a main window that call reaches finish() at once,
  // which would otherwise end the app and leave the system unanswered. If a quit is already under
  // way, this flag alone joins the system to it.
  awaiting_system_ = true;
  request_quit();
  return false;
}

void QuitHandshake::request_quit() {
  // Tests and sets in one step, so a repeated request neither emits again nor restarts the wait.
  if (quitting_.exchange(true)) return;
  windows_.set_quitting(true);
  if (desktop_.has_window(kMainWindow)) {
    desktop_.emit(std::string(kMainWindow), std::string(quit::kQuitRequestedEvent), "null");
    arm_fallback(++quit_request_);
    return;
  }
  finish(true);
}

void QuitHandshake::arm_fallback(std::uint64_t generation) {
  // Replacing the timer disarms the previous one, whose generation is
  // stale by now anyway.
  fallback_ = std::make_unique<runtime::OneShotTimer>(
      "velmo-quit-wait", fallback_delay_, [this, alive = std::weak_ptr(alive_), generation] {
        desktop_.run_on_main([this, alive, generation] {
          // Checked before any member is touched, as the handshake may have gone since this was
          // posted.
          if (alive.expired()) return;
          // Armed with 1, for example, it acts while the counter is 1; an acknowledgement makes
          // that 2.
          if (quitting_ && quit_request_ == generation) finish(true);
        });
      });
}

void QuitHandshake::finish(bool allow) {
  // Clearing the flag while reading it gives the system one answer per wait.
  if (awaiting_system_.exchange(false)) {
    desktop_.answer_system_quit(allow);
    return;
  }
  if (allow) desktop_.quit();
}

void QuitHandshake::quit_app() {
  set_quitting(true);
  finish(true);
}

void QuitHandshake::cancel_quit() {
  // Makes the pending timer stale, so it cannot end a quit requested after this cancel.
  ++quit_request_;
  set_quitting(false);
  finish(false);
}

void QuitHandshake::acknowledge() { ++quit_request_; }

void QuitHandshake::mark_quitting() { set_quitting(true); }

void QuitHandshake::set_quitting(bool quitting) {
  quitting_ = quitting;
  windows_.set_quitting(quitting);
}

runtime::CommandOutcome quit_app(runtime::CommandCall& call) {
  call.state<QuitHandshake>().quit_app();
  return nullptr;
}

runtime::CommandOutcome cancel_quit(runtime::CommandCall& call) {
  call.state<QuitHandshake>().cancel_quit();
  return nullptr;
}

runtime::CommandOutcome quit_acknowledged(runtime::CommandCall& call) {
  call.state<QuitHandshake>().acknowledge();
  return nullptr;
}

}  // namespace velmo::shell
