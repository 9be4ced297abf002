// LoopbackDesktop: a Desktop with no display, for the loopback test host.
// Windows are bookkeeping only (a window's page counts as loaded as soon as
// it is made), the main loop is a queue of tasks on the thread that calls
// run(), and the script bridge is whoever calls invoke() and fetch(): the
// host's HTTP server. Events go to the host's event streams.
#ifndef VELMO_SHELL_TEST_HOST_LOOPBACK_DESKTOP_H_
#define VELMO_SHELL_TEST_HOST_LOOPBACK_DESKTOP_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "shell/test_host/event_stream.h"

namespace velmo::shell::test_host {

// What became of one invocation.
struct Routed {
  enum class Outcome {
    kAnswered,  // `answer` holds the command's answer
    kUnknown,   // no command of that name
    kDropped,   // the command ended without answering (the app was quitting)
  };
  Outcome outcome = Outcome::kAnswered;
  platform::Answer answer;
};

class LoopbackDesktop final : public platform::Desktop {
 public:
  // Events go to `streams`, which must outlive the desktop.
  explicit LoopbackDesktop(EventStreams& streams) : streams_(streams) {}

  // Called on the main thread once setup succeeded, before the loop turns:
  // where the host starts serving.
  void set_on_running(std::function<void()> on_running) { on_running_ = std::move(on_running); }

  void enable_spell_checking() override {}
  // A page in a browser has no window of the app's to show an icon on.
  std::expected<void, std::string> set_default_icon(std::span<const std::uint8_t>) override {
    return {};
  }
  void register_scheme(std::string scheme, platform::SchemeHandler handler) override;
  void set_command_router(platform::CommandRouter router) override { router_ = std::move(router); }
  // Runs setup (a failure is printed and answers 1), then on_running, then
  // the loop until quit(); answers 0. Tasks left in the queue never run.
  int run(platform::AppHooks hooks) override;

  void quit() override;
  std::expected<void, std::string> create_window(platform::WindowSpec window_spec) override;
  bool has_window(std::string_view label) const override;
  void show_window(std::string_view label) override;
  void show_window_behind(std::string_view label) override;
  void hide_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  void center_window(std::string_view) override {}
  bool is_window_visible(std::string_view label) const override;
  bool is_window_minimised(std::string_view) const override { return false; }
  bool is_window_focused(std::string_view label) const override { return focused_ == label; }
  platform::Appearance appearance() const override { return platform::Appearance::kLight; }
  // Actions have no keys to trigger them here; only their ids are kept.
  std::expected<void, std::string> add_app_action(
      std::string id, std::optional<platform::Accelerator> accelerator) override;
  void add_menu_hook(platform::MenuHook hook) override { menu_hooks_.push_back(std::move(hook)); }
  // Allowed: the loop ends.
  void answer_system_quit(bool allow) override;
  std::optional<std::int32_t> frontmost_app() const override;
  bool activate_app(std::int32_t) override { return false; }

  void run_on_main(std::move_only_function<void()> task) override;
  void emit(std::optional<std::string> label, std::string name, std::string payload_json) override;

  // The system asks the app to end (the host's terminate signals), from
  // any thread: the app's hook decides on the main thread; without a hook,
  // or when it answers "now", the loop ends.
  void ask_to_quit();

  // --- the bridge, from any thread ---

  // Routes `invocation` on the main thread; the future settles with the
  // command's answer whenever it comes.
  std::future<Routed> invoke(platform::Invocation invocation);
  // Asks the handler of `scheme` for `path` on the main thread; none for a
  // scheme nobody serves.
  std::future<std::optional<platform::SchemeResponse>> fetch(std::string scheme, std::string path);

 private:
  struct Window {
    platform::WindowSpec window_spec;
    bool visible = false;
  };

  EventStreams& streams_;
  std::function<void()> on_running_;
  std::map<std::string, platform::SchemeHandler, std::less<>> schemes_;  // set before run()
  platform::CommandRouter router_;                                       // set before run()
  // Main thread only.
  std::function<bool()> on_system_quit_;  // the app's hook, from run()
  std::vector<std::string> app_actions_;
  std::vector<platform::MenuHook> menu_hooks_;
  std::map<std::string, Window, std::less<>> windows_;
  std::optional<std::string> focused_;

  std::mutex mu_;  // guards the members below
  std::condition_variable queued_;
  std::deque<std::move_only_function<void()>> main_queue_;
  std::thread::id main_thread_;
  bool running_ = false;
  bool quit_ = false;
};

}  // namespace velmo::shell::test_host

#endif  // VELMO_SHELL_TEST_HOST_LOOPBACK_DESKTOP_H_
