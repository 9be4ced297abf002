// FakeDesktop: a Desktop without a display, for tests of the shell. The
// thread that calls run() is its main thread. run() calls the setup hook,
// then the test's own `session` while the app "runs", then returns; inside
// the session a test invokes commands, fetches scheme URLs, finishes page
// loads and turns the main loop by hand (run_pending, run_until).
//
// The focus is modelled as the desktop's one frontmost application: this
// process while one of the app's windows has the focus, else another
// application the test switched to (switch_to_app), or none.
#ifndef VELMO_PLATFORM_FAKE_FAKE_DESKTOP_H_
#define VELMO_PLATFORM_FAKE_FAKE_DESKTOP_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"

namespace velmo::platform::fake {

// One event as a window would have received it.
struct EmittedEvent {
  std::optional<std::string> label;  // none: every window
  std::string name;
  std::string payload_json;
};

// A window the app made, as the fake keeps it.
struct FakeWindow {
  WindowSpec window_spec;
  bool visible = false;
  bool minimised = false;
  int shown = 0;    // show_window and show_window_behind calls
  int centred = 0;  // center_window calls
};

class FakeDesktop final : public Desktop {
 public:
  FakeDesktop();

  // What run() does once setup succeeded; by default nothing.
  void set_session(std::function<void(FakeDesktop&)> session) { session_ = std::move(session); }

  void enable_spell_checking() override { spell_checking_ = true; }
  // Keeps the bytes as they are given; never fails.
  std::expected<void, std::string> set_default_icon(std::span<const std::uint8_t> png) override {
    default_icon_.assign(png.begin(), png.end());
    return {};
  }
  void register_scheme(std::string scheme, SchemeHandler handler) override;
  void set_command_router(CommandRouter router) override { router_ = std::move(router); }
  // Calls setup (a failure answers 1), then the session; answers 0.
  int run(AppHooks hooks) override;

  void quit() override { quit_requested_ = true; }
  std::expected<void, std::string> create_window(WindowSpec window_spec) override;
  bool has_window(std::string_view label) const override;
  void show_window(std::string_view label) override;
  void show_window_behind(std::string_view label) override;
  void hide_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  void center_window(std::string_view label) override;
  bool is_window_visible(std::string_view label) const override;
  bool is_window_minimised(std::string_view label) const override;
  bool is_window_focused(std::string_view label) const override;
  Appearance appearance() const override { return appearance_; }
  std::expected<void, std::string> add_app_action(std::string id,
                                                  std::optional<Accelerator> accelerator) override;
  void add_menu_hook(MenuHook hook) override { menu_hooks_.push_back(std::move(hook)); }
  // Records the answer; an allowed one also asks to quit.
  void answer_system_quit(bool allow) override;
  std::optional<std::int32_t> frontmost_app() const override { return frontmost_; }
  bool activate_app(std::int32_t pid) override;

  void run_on_main(std::move_only_function<void()> task) override;
  void emit(std::optional<std::string> label, std::string name, std::string payload_json) override;

  // --- for tests ---

  // Invokes a command as `window`'s page would; answers its sequence number.
  // Its answer arrives in answers() once the main loop has turned.
  int invoke(std::string command, std::string args_json, std::string window = "main");
  // Runs the main-thread tasks queued so far; answers how many ran.
  int run_pending();
  // Turns the main loop until `done` holds or `timeout` passes; answers
  // whether `done` held.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Answers in the order they reached the main thread: (sequence, answer).
  std::vector<std::pair<int, Answer>> answers() const;
  // The answer to invocation `sequence`, if it came.
  std::optional<Answer> answer_to(int sequence) const;

  // Fetches `url` from its scheme's handler and turns the loop until the
  // answer comes; none for an unknown scheme.
  std::optional<SchemeResponse> fetch(const std::string& url);

  // Acts as the page of `label` navigating to `url`: answers whether the
  // window's navigation filter lets it happen (false for no such window).
  bool navigate(std::string_view label, std::string_view url) const;
  // Acts as the web view finishing its page / the user closing the window
  // (destroyed when allowed) / the window being destroyed outright / the
  // user minimising it.
  void finish_loading(std::string_view label);
  void request_close(std::string_view label);
  void destroy_window(std::string_view label);
  void minimise(std::string_view label);

  // This process's id, as frontmost_app() answers it for the app itself.
  static std::int32_t own_pid();
  // Another application with process id `pid` runs (activate_app finds it).
  void add_app(std::int32_t pid) { other_apps_.push_back(pid); }
  // The user brings that application to the front (none: no app in front).
  void switch_to_app(std::optional<std::int32_t> pid);
  // The window with the focus, if one of the app's windows has it.
  std::optional<std::string> focused_window() const { return focused_; }
  // The process ids activate_app was asked for, in order.
  const std::vector<std::int32_t>& activations() const { return activations_; }
  // Acts as a second launch of the app.
  void reopen();
  // Acts as the person triggering the app action or menu item `id`: every
  // menu hook sees it.
  void choose_menu_item(std::string_view id);
  // Acts as the system asking the app to end; answers what the app's hook
  // answered (true: end now, which also asks to quit).
  bool ask_to_quit();
  // The app's actions with their key combinations, by id.
  const std::map<std::string, std::optional<Accelerator>, std::less<>>& app_actions() const {
    return app_actions_;
  }
  // answer_system_quit's answers, in order.
  const std::vector<bool>& system_quit_answers() const { return system_quit_answers_; }

  // create_window fails for `label` with `reason` from now on.
  void refuse_window(std::string label, std::string reason) {
    refused_windows_[std::move(label)] = std::move(reason);
  }
  void set_appearance(Appearance appearance) { appearance_ = appearance; }
  bool spell_checking() const { return spell_checking_; }
  // The bytes of the last set_default_icon; empty before one.
  const std::vector<std::uint8_t>& default_icon() const { return default_icon_; }
  bool quit_requested() const { return quit_requested_; }
  std::vector<std::string> schemes() const;
  const FakeWindow* window(std::string_view label) const;
  std::vector<EmittedEvent> events() const;

 private:
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  std::thread::id main_thread_;  // the creator's thread until run() is called
  std::function<void(FakeDesktop&)> session_;
  bool spell_checking_ = false;
  std::vector<std::uint8_t> default_icon_;  // set_default_icon's bytes
  bool quit_requested_ = false;
  Appearance appearance_ = Appearance::kLight;
  std::map<std::string, SchemeHandler, std::less<>> schemes_;
  CommandRouter router_;
  AppHooks hooks_;
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::map<std::string, std::string, std::less<>> refused_windows_;  // label -> reason
  std::optional<std::string> focused_;                               // one of windows_, or none
  std::optional<std::int32_t> frontmost_;  // own_pid() while focused_ is set
  std::vector<std::int32_t> other_apps_;
  std::vector<std::int32_t> activations_;
  std::map<std::string, std::optional<Accelerator>, std::less<>> app_actions_;
  std::vector<MenuHook> menu_hooks_;
  std::vector<bool> system_quit_answers_;
  int next_sequence_ = 0;

  mutable std::mutex mu_;       // guards the members below, reached from any thread
  std::condition_variable cv_;  // signalled when a task is queued
  std::deque<std::move_only_function<void()>> main_queue_;
  std::vector<std::pair<int, Answer>> answers_;
  std::vector<EmittedEvent> events_;
};

}  // namespace velmo::platform::fake

#endif  // VELMO_PLATFORM_FAKE_FAKE_DESKTOP_H_
