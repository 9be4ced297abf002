/*
 * Lets a test drive a file watcher through a State shared by the script, its factory and the
 * watchers made. deliver() and close() change the state and signal it; next(), on the user's
 * thread, waits for a batch or the close, and taking a batch in turn wakes wait_taken(). The
 * watchers draw on a single queue, so each batch goes to one of them.
 */
#include "platform/fake/scripted_watcher.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace velmo::platform::fake {

struct WatcherScript::State {
  mutable std::mutex mu;               // guards every member below
  mutable std::condition_variable cv;  // signalled on every change
  std::optional<std::string> creation_refusal;
  std::optional<std::string> watch_refusal;
  std::deque<WatchBatch> queued;
  bool closed = false;
  std::optional<std::string> watch_failure;
  std::vector<std::filesystem::path> roots;
  std::optional<std::chrono::milliseconds> debounce;
  int alive = 0;  // watchers playing the script
};

namespace {

class ScriptedWatcher final : public FileWatcher {
 public:
  explicit ScriptedWatcher(std::shared_ptr<WatcherScript::State> state)
      : state_(std::move(state)) {}
  ~ScriptedWatcher() override {
    {
      std::lock_guard lock(state_->mu);
      // Balances the increment in the factory; a watcher made in another way would throw
      // watcher_alive() off.
      --state_->alive;
    }
    state_->cv.notify_all();
  }

  std::expected<void, std::string> watch_tree(const std::filesystem::path& root) override {
    std::lock_guard lock(state_->mu);
    if (state_->watch_refusal) return std::unexpected(*state_->watch_refusal);
    state_->roots.push_back(root);
    return {};
  }

  WatchDelivery next(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(state_->mu);
    // The condition is tested before sleeping, so a batch queued earlier is returned at once.
    state_->cv.wait_for(lock, timeout, [&] { return !state_->queued.empty() || state_->closed; });
    // Returned as constructed when the wait times out.
    WatchDelivery delivery;
    // Batches come before the close: with two queued when close() is called, two calls return them
    // and the third reports kClosed.
    if (!state_->queued.empty()) {
      delivery.status = WatchDelivery::Status::kBatch;
      delivery.batch = std::move(state_->queued.front());
      state_->queued.pop_front();
      state_->cv.notify_all();
    } else if (state_->closed) {
      delivery.status = WatchDelivery::Status::kClosed;
      delivery.watch_failure = state_->watch_failure;
    }
    return delivery;
  }

 private:
  std::shared_ptr<WatcherScript::State> state_;
};

}  // namespace

WatcherScript::WatcherScript() : state_(std::make_shared<State>()) {}

FileWatcherFactory WatcherScript::factory() const {
  // The lambda holds its own reference to the state, so the factory keeps working after the script
  // is destroyed.
  return [state = state_](std::chrono::milliseconds debounce)
             -> std::expected<std::unique_ptr<FileWatcher>, std::string> {
    std::lock_guard lock(state->mu);
    if (state->creation_refusal) return std::unexpected(*state->creation_refusal);
    state->debounce = debounce;
    ++state->alive;
    return std::make_unique<ScriptedWatcher>(state);
  };
}

void WatcherScript::refuse_creation(std::string text) {
  std::lock_guard lock(state_->mu);
  state_->creation_refusal = std::move(text);
}

void WatcherScript::refuse_watch(std::string text) {
  std::lock_guard lock(state_->mu);
  state_->watch_refusal = std::move(text);
}

void WatcherScript::deliver(WatchBatch batch) {
  {
    std::lock_guard lock(state_->mu);
    state_->queued.push_back(std::move(batch));
  }
  // Signalled after the lock is released, so a woken thread does not run straight into a mutex
  // still held here.
  state_->cv.notify_all();
}

void WatcherScript::close(std::optional<std::string> watch_failure) {
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    state_->watch_failure = std::move(watch_failure);
  }
  state_->cv.notify_all();
}

std::vector<std::filesystem::path> WatcherScript::watched_roots() const {
  std::lock_guard lock(state_->mu);
  return state_->roots;
}

std::optional<std::chrono::milliseconds> WatcherScript::debounce() const {
  std::lock_guard lock(state_->mu);
  return state_->debounce;
}

bool WatcherScript::watcher_alive() const {
  std::lock_guard lock(state_->mu);
  return state_->alive > 0;
}

bool WatcherScript::wait_taken(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  // True at once when nothing is queued, and also when the last batch has been taken but its
  // receiver is still working on it.
  return state_->cv.wait_for(lock, timeout, [&] { return state_->queued.empty(); });
}

}  // namespace velmo::platform::fake
