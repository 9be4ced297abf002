/*
 * Plays the desktop with plain maps and flags that the main thread uses without a lock, while
 * queued tasks, answers and emitted events sit behind mu_ because other threads reach them. A
 * reply from a worker goes through run_on_main into main_queue_, and run_pending or run_until
 * carries it out on the main thread; only then do answers() or fetch() see it. mu_ is not held
 * while a task, hook or handler runs, so these may call back into the desktop.
 */
#include "platform/fake/fake_desktop.h"

#include <unistd.h>

#include <algorithm>

#include "platform/bridge_texts.h"

namespace velmo::platform::fake {

FakeDesktop::FakeDesktop() : main_thread_(std::this_thread::get_id()) {}

void FakeDesktop::register_scheme(std::string scheme, SchemeHandler handler) {
  schemes_[std::move(scheme)] = std::move(handler);
}

int FakeDesktop::run(AppHooks hooks) {
  // Set before the setup hook runs, so that run_on_main called from the hook executes at once even
  // when another thread built the object.
  main_thread_ = std::this_thread::get_id();
  hooks_ = std::move(hooks);
  if (hooks_.setup) {
    auto ready = hooks_.setup();
    if (!ready) return 1;
  }
  // quit() only sets a flag, so the session runs to its own end, and a test reads quit_requested()
  // to see whether the app asked.
  if (session_) session_(*this);
  return 0;
}

std::expected<void, std::string> FakeDesktop::create_window(WindowSpec window_spec) {
  // Checked before the duplicate test, so a refused label reports the test's reason even when such
  // a window already exists.
  if (auto refused = refused_windows_.find(window_spec.label); refused != refused_windows_.end()) {
    return std::unexpected(refused->second);
  }
  if (windows_.contains(window_spec.label)) {
    return std::unexpected("a window labelled \"" + window_spec.label + "\" already exists");
  }
  FakeWindow window;
  window.visible = window_spec.visible;
  // Copied first, because the spec that holds the label is moved into the window before the map
  // needs its key.
  std::string label = window_spec.label;
  window.window_spec = std::move(window_spec);
  windows_.emplace(std::move(label), std::move(window));
  return {};
}

bool FakeDesktop::has_window(std::string_view label) const { return windows_.contains(label); }

void FakeDesktop::show_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second.visible = true;
  it->second.minimised = false;
  ++it->second.shown;
  // Comes after the flags are set, since focus_window ignores a hidden or minimised window.
  focus_window(label);
}

void FakeDesktop::show_window_behind(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second.visible = true;
  it->second.minimised = false;
  ++it->second.shown;
}

void FakeDesktop::hide_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second.visible = false;
  // The focus leaves with the window; no other window takes it here.
  if (focused_ == label) focused_.reset();
}

void FakeDesktop::focus_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.visible || it->second.minimised) return;
  focused_ = std::string(label);
  frontmost_ = own_pid();
}

void FakeDesktop::center_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it != windows_.end()) ++it->second.centred;
}

bool FakeDesktop::is_window_visible(std::string_view label) const {
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.visible;
}

bool FakeDesktop::is_window_minimised(std::string_view label) const {
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.minimised;
}

// With no focus, focused_ is empty and equals no label, so the answer is false.
bool FakeDesktop::is_window_focused(std::string_view label) const { return focused_ == label; }

bool FakeDesktop::activate_app(std::int32_t pid) {
  // Recorded before the lookup, so activations() also lists requests that fail.
  activations_.push_back(pid);
  if (std::ranges::find(other_apps_, pid) == other_apps_.end()) return false;
  switch_to_app(pid);
  return true;
}

std::int32_t FakeDesktop::own_pid() { return static_cast<std::int32_t>(::getpid()); }

void FakeDesktop::switch_to_app(std::optional<std::int32_t> pid) {
  focused_.reset();
  frontmost_ = pid;
}

void FakeDesktop::run_on_main(std::move_only_function<void()> task) {
  // A task posted from the main thread runs ahead of those still waiting in main_queue_.
  if (on_main_thread()) {
    task();
    return;
  }
  {
    std::lock_guard lock(mu_);
    main_queue_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void FakeDesktop::emit(std::optional<std::string> label, std::string name,
                       std::string payload_json) {
  std::lock_guard lock(mu_);
  events_.push_back({std::move(label), std::move(name), std::move(payload_json)});
}

int FakeDesktop::invoke(std::string command, std::string args_json, std::string window) {
  const int sequence = next_sequence_++;
  // The resolver holds a bare pointer to this desktop, so the desktop must outlive every resolver
  // the router keeps. Called on the main thread, it stores the answer at once; called on a worker,
  // the answer waits for the next turn of the loop.
  Resolver resolver = [this, sequence](Answer answer) {
    // Like the real bridge, answers reach the page on the main thread.
    run_on_main([this, sequence, answer = std::move(answer)]() mutable {
      std::lock_guard lock(mu_);
      answers_.emplace_back(sequence, std::move(answer));
    });
  };
  // The command is copied, not moved, because the rejection below still needs its name after the
  // router has consumed the invocation.
  Invocation invocation{command, std::move(args_json), std::move(window), std::nullopt, {}};
  const bool handled = router_ && router_(std::move(invocation), resolver);
  // Relies on the router leaving the resolver untouched when it answers false.
  if (!handled) resolver(Answer{false, command_not_found_json(command)});
  return sequence;
}

int FakeDesktop::run_pending() {
  std::deque<std::move_only_function<void()>> tasks;
  {
    std::lock_guard lock(mu_);
    // Swapping the queue out lets the tasks run without mu_, which they may lock themselves. What
    // other threads post meanwhile waits for the next call and is not in the count.
    tasks.swap(main_queue_);
  }
  for (auto& task : tasks) task();
  return static_cast<int>(tasks.size());
}

bool FakeDesktop::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Runs before the first look at the clock, so even a timeout of zero carries out what is
    // already queued.
    run_pending();
    if (done()) return true;
    std::unique_lock lock(mu_);
    // Only a queued task ends the wait early. A condition that another thread makes true without
    // posting a task is noticed at the deadline.
    if (!cv_.wait_until(lock, deadline, [&] { return !main_queue_.empty(); })) {
      // done() may call answers() or events(), which lock mu_ again; std::mutex would not allow
      // that while the lock is held here.
      lock.unlock();
      return done();
    }
  }
}

std::vector<std::pair<int, Answer>> FakeDesktop::answers() const {
  std::lock_guard lock(mu_);
  return answers_;
}

std::optional<Answer> FakeDesktop::answer_to(int sequence) const {
  std::lock_guard lock(mu_);
  for (const auto& [seq, answer] : answers_) {
    if (seq == sequence) return answer;
  }
  return std::nullopt;
}

std::optional<SchemeResponse> FakeDesktop::fetch(const std::string& url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto it = schemes_.find(std::string_view(url).substr(0, colon));
  if (it == schemes_.end()) return std::nullopt;
  // The path: what follows "scheme://host", before any query or fragment.
  std::string path;
  const std::size_t authority = url.find("//", colon);
  if (authority == colon + 1) {
    const std::size_t slash = url.find('/', authority + 2);
    if (slash != std::string::npos)
      path = url.substr(slash, url.find_first_of("?#", slash) - slash);
  }
  // Shared with the responder, because a handler may answer after fetch has timed out and
  // returned; a local variable would be gone by then.
  auto response = std::make_shared<std::optional<SchemeResponse>>();
  SchemeResponder responder = [this, response](SchemeResponse r) {
    // Going through the main thread keeps the write and run_until's reads on one thread, and the
    // posted task is what wakes the wait.
    run_on_main([response, r = std::move(r)]() mutable { *response = std::move(r); });
  };
  it->second(SchemeRequest{url, path.empty() ? "/" : path, "GET"}, std::move(responder));
  run_until([&] { return response->has_value(); });
  // Also none when the handler gave no answer within run_until's default of 30 seconds.
  return *response;
}

bool FakeDesktop::navigate(std::string_view label, std::string_view url) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  const auto& filter = it->second.window_spec.navigation_filter;
  return !filter || filter(url);
}

void FakeDesktop::finish_loading(std::string_view label) {
  auto it = windows_.find(label);
  if (it != windows_.end() && it->second.window_spec.on_page_loaded)
    it->second.window_spec.on_page_loaded();
}

void FakeDesktop::request_close(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  const auto& ask = it->second.window_spec.on_close_requested;
  if (!ask || ask()) destroy_window(label);
}

void FakeDesktop::destroy_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  if (focused_ == label) focused_.reset();
  // Taken out before the erase destroys the spec, and called after it, so the hook finds
  // has_window false and may create a window with the same label.
  std::function<void()> destroyed = std::move(it->second.window_spec.on_destroyed);
  windows_.erase(it);
  if (destroyed) destroyed();
}

void FakeDesktop::minimise(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // visible stays as it was: a minimised window still counts as visible until it is hidden.
  it->second.minimised = true;
  if (focused_ == label) focused_.reset();
}

void FakeDesktop::reopen() {
  if (hooks_.on_reopen) hooks_.on_reopen();
}

std::expected<void, std::string> FakeDesktop::add_app_action(
    std::string id, std::optional<Accelerator> accelerator) {
  if (app_actions_.contains(id)) return std::unexpected("the action \"" + id + "\" exists");
  app_actions_.emplace(std::move(id), std::move(accelerator));
  return {};
}

void FakeDesktop::answer_system_quit(bool allow) {
  system_quit_answers_.push_back(allow);
  if (allow) quit_requested_ = true;
}

void FakeDesktop::choose_menu_item(std::string_view id) {
  // A copy: a hook may add hooks.
  const std::vector<MenuHook> hooks = menu_hooks_;
  for (const MenuHook& hook : hooks) hook(id);
}

bool FakeDesktop::ask_to_quit() {
  const bool now = !hooks_.on_system_quit || hooks_.on_system_quit();
  // Only ever sets the flag, so a hook that calls answer_system_quit(true) and then answers false
  // still leaves the quit requested.
  if (now) quit_requested_ = true;
  return now;
}

std::vector<std::string> FakeDesktop::schemes() const {
  std::vector<std::string> out;
  for (const auto& [scheme, handler] : schemes_) out.push_back(scheme);
  return out;
}

const FakeWindow* FakeDesktop::window(std::string_view label) const {
  auto it = windows_.find(label);
  // The pointer stays good while other windows come and go, since map nodes do not move, but
  // dangles once this window is destroyed.
  return it == windows_.end() ? nullptr : &it->second;
}

std::vector<EmittedEvent> FakeDesktop::events() const {
  // Hands out a copy made under the lock, so a test can walk it while other threads go on
  // emitting.
  std::lock_guard lock(mu_);
  return events_;
}

}  // namespace velmo::platform::fake
