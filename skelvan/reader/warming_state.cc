#include "skelvan/reader/warming_state.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "skelvan/index/executor.h"

namespace skelvan::reader {

// Wakes the collection thread early, to end, when its state goes.
struct WarmingState::GcSignal {
  std::mutex mutex;              // guards stopped
  std::condition_variable wake;  // signalled when stopped is set
  bool stopped = false;          // the state is gone
};

namespace {

// Runs `warmers` on `searcher` on a pool of `num_threads` threads, one
// task per warmer, the pool dropped afterwards; the first failure in
// warmer order wins.
SkelvanResult<void> prepare_on_pool(std::span<const std::shared_ptr<Warmer>> warmers,
                                    size_t num_threads, const core::Searcher& searcher) {
  SkelvanResult<index::Executor> pool =
      index::Executor::multi_thread(num_threads, kWarmingThreadPrefix);
  if (!pool) return std::unexpected(std::move(pool.error()));
  auto prepared = pool->map(
      [&](const std::shared_ptr<Warmer>& warmer) -> SkelvanResult<std::monostate> {
        SkelvanResult<void> done = warmer->prepare_searcher(searcher);
        if (!done) return std::unexpected(std::move(done.error()));
        return std::monostate();
      },
      warmers);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return {};
}

}  // namespace

std::shared_ptr<WarmingState> WarmingState::create(
    size_t num_warming_threads, std::vector<std::weak_ptr<Warmer>> warmers,
    std::shared_ptr<const GenerationInventory> inventory) {
  return std::shared_ptr<WarmingState>(
      new WarmingState(num_warming_threads, std::move(warmers), std::move(inventory)));
}

WarmingState::WarmingState(size_t num_warming_threads, std::vector<std::weak_ptr<Warmer>> warmers,
                           std::shared_ptr<const GenerationInventory> inventory)
    : num_warming_threads_(num_warming_threads),
      inventory_(std::move(inventory)),
      warmers_(std::move(warmers)) {}

WarmingState::~WarmingState() {
  if (gc_signal_ == nullptr) return;
  {
    std::lock_guard lock(gc_signal_->mutex);
    gc_signal_->stopped = true;
  }
  gc_signal_->wake.notify_all();
}

std::vector<std::shared_ptr<Warmer>> WarmingState::pruned_warmers() {
  std::vector<std::shared_ptr<Warmer>> alive;
  alive.reserve(warmers_.size());
  for (const std::weak_ptr<Warmer>& warmer : warmers_) {
    if (auto strong = warmer.lock()) alive.push_back(std::move(strong));
  }
  warmers_.assign(alive.begin(), alive.end());
  return alive;
}

SkelvanResult<void> WarmingState::warm_new_searcher_generation(const core::Searcher& searcher) {
  std::lock_guard lock(mutex_);
  const std::vector<std::shared_ptr<Warmer>> warmers = pruned_warmers();
  if (warmers.empty()) return {};
  if (SkelvanResult<void> started = start_gc_thread_maybe(); !started) return started;
  warmed_ids_.insert(searcher.generation().generation_id);

  const size_t num_threads = std::min(num_warming_threads_, warmers.size());
  if (num_threads >= 2) return prepare_on_pool(warmers, num_threads, searcher);
  for (const std::shared_ptr<Warmer>& warmer : warmers) {
    if (SkelvanResult<void> prepared = warmer->prepare_searcher(searcher); !prepared) {
      return prepared;
    }
  }
  return {};
}

SkelvanResult<void> WarmingState::start_gc_thread_maybe() {
  if (gc_signal_ != nullptr) return {};
  auto signal = std::make_shared<GcSignal>();
  try {
    // Named from here, so the thread carries its name once this returns.
    std::thread thread(gc_loop, weak_from_this(), signal);
    pthread_setname_np(thread.native_handle(), std::string(kWarmerGcThreadName).c_str());
    thread.detach();
  } catch (const std::system_error&) {
    return std::unexpected(SkelvanError::system_error("Failed to spawn warmer GC thread"));
  }
  gc_signal_ = std::move(signal);
  return {};
}

void WarmingState::gc_loop(std::weak_ptr<WarmingState> state, std::shared_ptr<GcSignal> signal) {
  for (;;) {
    {
      std::unique_lock lock(signal->mutex);
      if (signal->wake.wait_for(lock, kGcPeriod, [&] { return signal->stopped; })) return;
    }
    // The strong reference lives for one pass only; when it was the last,
    // the state dies here and its destructor sets `stopped`.
    if (std::shared_ptr<WarmingState> alive = state.lock()) {
      alive->collect_dead_generations();
    } else {
      return;
    }
  }
}

void WarmingState::collect_dead_generations() {
  // A warmer that throws breaks its contract; the pass is dropped and the
  // thread goes on. There is no log to record it in: the engine writes
  // nothing to standard error.
  try {
    std::lock_guard lock(mutex_);
    const std::vector<std::shared_ptr<const core::SearcherGeneration>> live = inventory_->list();
    std::set<uint64_t> live_ids;
    std::vector<const core::SearcherGeneration*> views;
    views.reserve(live.size());
    for (const auto& generation : live) {
      live_ids.insert(generation->generation_id);
      views.push_back(generation.get());
    }
    if (std::includes(live_ids.begin(), live_ids.end(), warmed_ids_.begin(), warmed_ids_.end())) {
      return;
    }
    for (const std::shared_ptr<Warmer>& warmer : pruned_warmers()) warmer->gc_generations(views);
    warmed_ids_ = std::move(live_ids);
  } catch (...) {
  }
}

}  // namespace skelvan::reader
