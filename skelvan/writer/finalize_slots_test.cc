/*
 * Checks the slot count for several worker numbers, then lets six threads contend for slots while
 * atomic counters record how many hold one at once.
 */
#include "skelvan/writer/finalize_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace skelvan::writer {
namespace {

TEST(FinalizeSlotsTest, HalfOfThreeOrMoreWorkersFinalizeAtOnce) {
  const struct {
    size_t workers;
    size_t slots;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 1}, {4, 2}, {5, 2}, {8, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(FinalizeSlots(c.workers).capacity(), c.slots) << c.workers << " workers";
  }
}

TEST(FinalizeSlotsTest, NeverMoreHoldersThanSlotsAndEveryTakerGetsOne) {
  // Three workers give a capacity of 1, so the six threads take turns.
  FinalizeSlots slots(3);
  std::atomic<size_t> holders = 0;
  std::atomic<size_t> most = 0;
  std::atomic<size_t> taken = 0;
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < 6; ++w) {
      workers.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
          // The slot goes back at the end of the pass, after holders has dropped, so the next
          // taker is never counted beside this one.
          const FinalizeSlots::Slot slot = slots.take();
          const size_t now = ++holders;
          size_t seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          ++taken;
          --holders;
        }
      });
    }
  }
  EXPECT_EQ(taken.load(), 6u * 500u);
  EXPECT_LE(most.load(), slots.capacity());
  EXPECT_GE(most.load(), 1u);
}

}  // namespace
}  // namespace skelvan::writer
