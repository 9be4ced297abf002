// FinalizeSlots: how many of a writer's indexing workers write their
// segments' files at once.
//
// The workers take documents from one channel at one pace, so they fill
// their segments together and finalize them together. A finalizing worker
// holds its segment's sorted terms and dictionary builders beside its full
// arenas: every worker finalizing at once made the writer's peak memory. A
// worker that finds no slot free waits for one while the finalizes ahead of
// it end, each a small part of the time a segment takes to fill.
#ifndef SKELVAN_WRITER_FINALIZE_SLOTS_H_
#define SKELVAN_WRITER_FINALIZE_SLOTS_H_

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace skelvan::writer {

class FinalizeSlots {
 public:
  // Slots for the workers of one writer: half of them when there are three
  // or more, else one each. A finalize is about a third of a worker's time,
  // so three workers' finalizes fit one after another, and the workers,
  // once out of step, stay so; with two slots for three, two finalizing at
  // once put their sorted terms and dictionary builders (7 to 8 MB each)
  // on the writer's peak, at 100,000 notes some 3.5 MB above it, and
  // ended no sooner.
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
