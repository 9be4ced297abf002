/*
 * Runs the app's main loop as a locked queue of tasks and keeps windows as entries in a map. Calls
 * from other threads, such as invoke(), fetch() and ask_to_quit(), pass through run_on_main(), so
 * handlers, router and window state are used on the loop's thread without a lock. On that thread,
 * run_on_main() runs the task inline instead of queueing it. quit() stops the loop before its next
 * task, and the tasks left over are destroyed unrun, which releases the promises they hold.
 */
#include "shell/test_host/loopback_desktop.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace velmo::shell::test_host {

void LoopbackDesktop::register_scheme(std::string scheme, platform::SchemeHandler handler) {
  schemes_[std::move(scheme)] = std::move(handler);
}

int LoopbackDesktop::run(platform::AppHooks hooks) {
  {
    // Set before setup so that tasks setup posts from this thread run inline rather than waiting
    // for the loop.
    std::lock_guard lock(mu_);
    main_thread_ = std::this_thread::get_id();
    running_ = true;
  }
  on_system_quit_ = std::move(hooks.on_system_quit);
  if (hooks.setup) {
    if (auto ready = hooks.setup(); !ready) {
      std::fprintf(stderr, "[velmo] setup failed: %s\n", ready.error().c_str());
      // Declared before the lock, so the dropped tasks are destroyed after mu_ is released; a
      // destructor that called run_on_main() would otherwise deadlock.
      std::deque<std::move_only_function<void()>> left;
      std::lock_guard lock(mu_);
      running_ = false;
      // With quit_ set and running_ cleared, later run_on_main() calls discard their tasks instead
      // of queueing them for a loop that will not turn.
      quit_ = true;
      left.swap(main_queue_);
      return 1;
    }
  }
  if (on_running_) on_running_();
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::unique_lock lock(mu_);
      queued_.wait(lock, [this] { return quit_ || !main_queue_.empty(); });
      // Checked before the queue is touched, so tasks queued ahead of a quit() may stay unrun.
      if (quit_) break;
      task = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    // Runs without mu_, so the task can itself call run_on_main() or quit().
    task();
  }
  // What is still queued never runs; dropping it here settles the callers'
  // futures as dropped rather than leaving them waiting.
  std::deque<std::move_only_function<void()>> left;
  {
    std::lock_guard lock(mu_);
    running_ = false;
    left.swap(main_queue_);
  }
  return 0;
}

void LoopbackDesktop::quit() {
  {
    std::lock_guard lock(mu_);
    // The flag is not reset, so a quit() made before run() or during setup ends the loop on its
    // first turn.
    quit_ = true;
  }
  queued_.notify_all();
}

std::expected<void, std::string> LoopbackDesktop::add_app_action(
    std::string id, std::optional<platform::Accelerator>) {
  if (std::ranges::find(app_actions_, id) != app_actions_.end()) {
    return std::unexpected("the action \"" + id + "\" exists");
  }
  app_actions_.push_back(std::move(id));
  return {};
}

void LoopbackDesktop::answer_system_quit(bool allow) {
  if (allow) quit();
}

void LoopbackDesktop::ask_to_quit() {
  run_on_main([this] {
    // A hook that returns false keeps the loop going; the app ends it later with
    // answer_system_quit(true) or quit().
    if (!on_system_quit_ || on_system_quit_()) quit();
  });
}

std::expected<void, std::string> LoopbackDesktop::create_window(platform::WindowSpec window_spec) {
  if (windows_.contains(window_spec.label)) {
    return std::unexpected("a window labelled \"" + window_spec.label + "\" already exists");
  }
  std::string label = window_spec.label;
  const bool visible = window_spec.visible;
  windows_[label] = Window{std::move(window_spec), visible};
  if (visible) focused_ = label;
  // No page is drawn: it counts as loaded at once, as soon as the loop turns.
  run_on_main([this, label] {
    // Called on the main thread during run(), this executes before create_window() returns;
    // otherwise it waits in the queue. The window is looked up again by label because the task may
    // run later.
    auto it = windows_.find(label);
    if (it != windows_.end() && it->second.window_spec.on_page_loaded) {
      it->second.window_spec.on_page_loaded();
    }
  });
  return {};
}

bool LoopbackDesktop::has_window(std::string_view label) const { return windows_.contains(label); }

void LoopbackDesktop::show_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second.visible = true;
  focused_ = std::string(label);
}

void LoopbackDesktop::show_window_behind(std::string_view label) {
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second.visible = true;
}

void LoopbackDesktop::hide_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second.visible = false;
  // Focus does not pass to another window, so frontmost_app() answers none until one is shown or
  // focused.
  if (focused_ == label) focused_.reset();
}

void LoopbackDesktop::focus_window(std::string_view label) {
  // A hidden or unknown label leaves the focus where it was.
  if (is_window_visible(label)) focused_ = std::string(label);
}

bool LoopbackDesktop::is_window_visible(std::string_view label) const {
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.visible;
}

std::optional<std::int32_t> LoopbackDesktop::frontmost_app() const {
  if (!focused_) return std::nullopt;
  return static_cast<std::int32_t>(getpid());
}

void LoopbackDesktop::run_on_main(std::move_only_function<void()> task) {
  {
    std::unique_lock lock(mu_);
    // Inline execution lets main-thread code wait on the future of a command that answers
    // immediately; queued behind itself, it would block forever. The lock is released first
    // because the task may come back here.
    if (running_ && std::this_thread::get_id() == main_thread_) {
      lock.unlock();
      task();
      return;
    }
    if (quit_) return;  // the loop has ended or is ending: never runs
    main_queue_.push_back(std::move(task));
  }
  queued_.notify_one();
}

void LoopbackDesktop::emit(std::optional<std::string> label, std::string name,
                           std::string payload_json) {
  streams_.publish(label, name, payload_json);
}

namespace {

// Settles a Routed promise exactly once; whichever owner lets go last
// without an answer settles it as dropped.
class RoutedPromise {
 public:
  RoutedPromise() = default;
  RoutedPromise(const RoutedPromise&) = delete;
  RoutedPromise& operator=(const RoutedPromise&) = delete;
  ~RoutedPromise() {
    // No lock is needed: the last owner is letting go, so no other thread can be settling.
    if (!settled_) promise_.set_value(Routed{Routed::Outcome::kDropped, {}});
  }
  std::future<Routed> future() { return promise_.get_future(); }
  void settle(Routed routed) {
    std::lock_guard lock(mu_);
    // The first answer wins; a second set_value() would throw.
    if (settled_) return;
    settled_ = true;
    promise_.set_value(std::move(routed));
  }

 private:
  std::mutex mu_;  // guards settled_ and the promise
  std::promise<Routed> promise_;
  bool settled_ = false;
};

}  // namespace

std::future<Routed> LoopbackDesktop::invoke(platform::Invocation invocation) {
  // The task and every copy of the resolver share the promise, so a command can answer after the
  // task has returned, and the future is settled as dropped once the last of them is gone.
  auto promise = std::make_shared<RoutedPromise>();
  auto future = promise->future();
  run_on_main([this, promise, invocation = std::move(invocation)]() mutable {
    platform::Resolver resolver = [promise](platform::Answer answer) {
      promise->settle(Routed{Routed::Outcome::kAnswered, std::move(answer)});
    };
    const bool handled = router_ && router_(std::move(invocation), resolver);
    // Has no effect if the router already answered through the resolver.
    if (!handled) promise->settle(Routed{Routed::Outcome::kUnknown, {}});
  });
  return future;
}

std::future<std::optional<platform::SchemeResponse>> LoopbackDesktop::fetch(std::string scheme,
                                                                            std::string path) {
  // A plain promise: if the task or the handler's callback is dropped unanswered, get() on the
  // future throws std::future_error.
  auto promise = std::make_shared<std::promise<std::optional<platform::SchemeResponse>>>();
  auto future = promise->get_future();
  run_on_main([this, promise, scheme = std::move(scheme), path = std::move(path)]() mutable {
    auto it = schemes_.find(scheme);
    if (it == schemes_.end()) {
      promise->set_value(std::nullopt);
      return;
    }
    platform::SchemeRequest request{scheme + "://localhost" + path, path, "GET"};
    it->second(std::move(request), [promise](platform::SchemeResponse response) {
      promise->set_value(std::move(response));
    });
  });
  return future;
}

}  // namespace velmo::shell::test_host
