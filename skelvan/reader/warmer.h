// Warmer: work run on every new searcher of a reader before it becomes
// current, and told which searcher generations have died so that it can let
// go of what it kept for them (per-segment caches, precomputed filters).
//
// The index layer's reader builder holds warmers only weakly, by this
// name; the reader layer defines the interface because it speaks of
// searchers.
#ifndef SKELVAN_READER_WARMER_H_
#define SKELVAN_READER_WARMER_H_

#include <span>

#include "skelvan/core/searcher.h"
#include "skelvan/error/skelvan_error.h"

namespace skelvan::index {

// Calls from one reader never overlap (its warming lock serialises them);
// a warmer registered with several readers may be called from several
// threads at once. Neither method may throw.
class Warmer {
 public:
  virtual ~Warmer() = default;

  // Called once for every new searcher, before any caller of the reader can
  // get it, on the reloading thread or a warming-pool thread. An error
  // fails that searcher's build: the reload returns it and the previous
  // searcher stays current.
  virtual SkelvanResult<void> prepare_searcher(const core::Searcher& searcher) = 0;

  // The generations of the reader that are still alive (some searcher of
  // each exists), called from the collection thread after a generation
  // this warmer prepared has died. The pointers are valid during the call
  // only: a warmer that kept them would keep nothing alive.
  virtual void gc_generations(std::span<const core::SearcherGeneration* const> live) = 0;
};

}  // namespace skelvan::index

namespace skelvan::reader {
using index::Warmer;
}  // namespace skelvan::reader

#endif  // SKELVAN_READER_WARMER_H_
