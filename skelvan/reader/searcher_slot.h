// SearcherSlot: the current searcher of a reader, read by any thread
// without a mutex and replaced whole.
//
// A spin flag is held only while a searcher handle is copied out (one
// reference-count increment) or swapped in (two pointer moves); the
// searcher a replacement displaces is released after the flag. Taking the
// flag acquires and letting it go releases, so the handle read under it is
// always whole. (libstdc++ 12's std::atomic<std::shared_ptr> has the same
// shape, but its load lets its flag go with a relaxed store, which does not
// order the pointer read before the next writer's swap.)
#ifndef SKELVAN_READER_SEARCHER_SLOT_H_
#define SKELVAN_READER_SEARCHER_SLOT_H_

#include <atomic>
#include <thread>
#include <utility>

#include "skelvan/core/searcher.h"

namespace skelvan::reader {

class SearcherSlot {
 public:
  explicit SearcherSlot(core::Searcher searcher) : current_(std::move(searcher)) {}
  SearcherSlot(const SearcherSlot&) = delete;
  SearcherSlot& operator=(const SearcherSlot&) = delete;

  // The current searcher. Allocates nothing.
  core::Searcher load() const {
    lock();
    core::Searcher copy = current_;
    unlock();
    return copy;
  }

  // Makes `searcher` current; the one it replaces is released by the caller's
  // thread, after the flag.
  void store(core::Searcher searcher) {
    lock();
    std::swap(current_, searcher);
    unlock();
  }

 private:
  void lock() const {
    while (busy_.test_and_set(std::memory_order_acquire)) {
      // The holder is between two instructions unless it was preempted.
      while (busy_.test(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() const { busy_.clear(std::memory_order_release); }

  mutable std::atomic_flag busy_;  // guards current_
  core::Searcher current_;         // never empty
};

}  // namespace skelvan::reader

#endif  // SKELVAN_READER_SEARCHER_SLOT_H_
