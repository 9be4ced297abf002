// WarmingState: a reader's warmers, what they were run on, and the
// collection thread that tells them which generations died.
//
// Dormant without warmers: warming a searcher then returns at once and no
// thread is ever started. With warmers, the first warming starts the
// collection thread "skelvan-warm-gc", which wakes every second and, when a
// generation the warmers prepared has died since, hands them the live ones.
// Several warming threads run the warmers on a pool of threads named
// "skelvan-warm-{i}" that lives for one warming.
//
// The collection thread is detached and holds the state only weakly: the
// last owner of the state may be any thread, the collection thread itself
// included, and must not wait for it. It ends on its own once the state is
// gone (at once when it was sleeping).
#ifndef SKELVAN_READER_WARMING_STATE_H_
#define SKELVAN_READER_WARMING_STATE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "skelvan/core/searcher.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/reader/generation_inventory.h"
#include "skelvan/reader/warmer.h"

namespace skelvan::reader {

// The name of the thread that tells warmers which generations died.
inline constexpr std::string_view kWarmerGcThreadName = "skelvan-warm-gc";
// The names of the warming pool's threads: this, then the thread's index.
inline constexpr std::string_view kWarmingThreadPrefix = "skelvan-warm-";

class WarmingState : public std::enable_shared_from_this<WarmingState> {
 public:
  // How often the collection thread looks for dead generations.
  static constexpr std::chrono::seconds kGcPeriod{1};

  // The state of a reader with `warmers` run on up to `num_warming_threads`
  // threads, whose generations are tracked in `inventory`.
  static std::shared_ptr<WarmingState> create(size_t num_warming_threads,
                                              std::vector<std::weak_ptr<Warmer>> warmers,
                                              std::shared_ptr<const GenerationInventory> inventory);

  WarmingState(const WarmingState&) = delete;
  WarmingState& operator=(const WarmingState&) = delete;
  // Tells the collection thread, if any, to end; does not wait for it.
  ~WarmingState();

  // Runs every warmer still alive on `searcher` and remembers its
  // generation for the collection thread, starting that thread first if
  // needed. Without a live warmer: success at once, nothing recorded or
  // started. Errors: SystemError "Failed to spawn warmer GC thread";
  // SystemError with the pool's text when the warming pool cannot start;
  // InternalError "One of the mapped execution failed." when a pooled task
  // is lost; else the first warmer's error.
  SkelvanResult<void> warm_new_searcher_generation(const core::Searcher& searcher);

  // One pass of the collection thread: when a generation the warmers were
  // run on has died, calls gc_generations on each live warmer with the live
  // generations and forgets the dead ids. Public so tests can run a pass
  // without waiting for the tick.
  void collect_dead_generations();

 private:
  struct GcSignal;

  WarmingState(size_t num_warming_threads, std::vector<std::weak_ptr<Warmer>> warmers,
               std::shared_ptr<const GenerationInventory> inventory);

  // The warmers that are still alive; the dead ones are forgotten.
  // REQUIRES: mutex_ held.
  std::vector<std::shared_ptr<Warmer>> pruned_warmers();
  // Starts the collection thread unless it runs already. REQUIRES: mutex_ held.
  SkelvanResult<void> start_gc_thread_maybe();
  // The collection thread's loop, until `signal` says stop or the state is gone.
  static void gc_loop(std::weak_ptr<WarmingState> state, std::shared_ptr<GcSignal> signal);

  const size_t num_warming_threads_;                            // at most this many pool threads
  const std::shared_ptr<const GenerationInventory> inventory_;  // the reader's, shared

  std::mutex mutex_;                            // guards everything below; serialises warmings
  std::vector<std::weak_ptr<Warmer>> warmers_;  // never kept alive by the reader
  std::shared_ptr<GcSignal> gc_signal_;         // null until the collection thread starts
  std::set<uint64_t> warmed_ids_;               // prepared generations not yet collected
};

}  // namespace skelvan::reader

#endif  // SKELVAN_READER_WARMING_STATE_H_
