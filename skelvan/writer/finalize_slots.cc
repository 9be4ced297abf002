/*
 * Counts free slots under a mutex and makes a taker sleep until one is given back.
 */
#include "skelvan/writer/finalize_slots.h"

#include <algorithm>

namespace skelvan::writer {

FinalizeSlots::FinalizeSlots(size_t workers)
    : capacity_(workers >= 3 ? workers / 2 : std::max<size_t>(workers, 1)), free_(capacity_) {}

FinalizeSlots::Slot FinalizeSlots::take() {
  std::unique_lock lock(mu_);
  // Rechecked on each wake, since decrementing a zero free_ would wrap.
  freed_.wait(lock, [&] { return free_ > 0; });
  --free_;
  return Slot(*this);
}

void FinalizeSlots::give_back() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  freed_.notify_one();
}

}  // namespace skelvan::writer
