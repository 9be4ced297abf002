// FinalizeSlots: how many of a writer's indexing workers write their
// segments' files at once.
//
// The workers take documents from one channel at one pace, so they fill
// their segments together and finalize them together. A finalizing worker
// holds its segment's sorted terms and dictionary builders beside its full
// arenas: every worker finalizing at once made the writer's peak memory. A
// worker that finds no slot free waits for one, at most the rest of another
// worker's finalize (a small part of the time a segment takes to fill).
#ifndef SKELVAN_WRITER_FINALIZE_SLOTS_H_
#define SKELVAN_WRITER_FINALIZE_SLOTS_H_

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace skelvan::writer {

class FinalizeSlots {
 public:
  // Slots for the workers of one writer: all but one of them when there
  // are three or more (one worker waits only while every other finalizes),
  // else one each.
  explicit FinalizeSlots(size_t workers);
  FinalizeSlots(const FinalizeSlots&) = delete;
  FinalizeSlots& operator=(const FinalizeSlots&) = delete;

  // The slots given at construction.
  size_t capacity() const { return capacity_; }

  // A taken slot, given back when it goes.
  class Slot {
   public:
    explicit Slot(FinalizeSlots& slots) : slots_(&slots) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { slots_->give_back(); }

   private:
    FinalizeSlots* slots_;
  };

  // Takes a slot, waiting while none is free.
  [[nodiscard]] Slot take();

 private:
  void give_back();

  const size_t capacity_;
  std::mutex mu_;                  // guards free_
  std::condition_variable freed_;  // a slot was given back
  size_t free_;                    // slots not taken
};

}  // namespace skelvan::writer

#endif  // SKELVAN_WRITER_FINALIZE_SLOTS_H_
