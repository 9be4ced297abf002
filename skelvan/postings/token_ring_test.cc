// The token ring: tokens leave in the order they came, across many turns,
// and each counted-in token is found at its lag from the newest.
#include "skelvan/postings/token_ring.h"

#include <gtest/gtest.h>

#include <deque>

namespace skelvan::postings {
namespace {

TEST(TokenRingTest, HandsOutTokensInOrderAndFindsThemByLag) {
  TokenRing<int, 4> ring;
  std::deque<int> model;
  EXPECT_EQ(ring.pop_front(), nullptr);
  // Fill to full, then drain partly, again and again: the ring wraps
  // at every place.
  int next = 0;
  for (int turn = 0; turn < 9; ++turn) {
    while (!ring.full()) {
      ring.back() = next;
      ring.push_back();
      model.push_back(next++);
      for (size_t lag = 0; lag < ring.size(); ++lag) {
        EXPECT_EQ(ring.at_lag(lag), model[model.size() - 1 - lag]);
      }
    }
    EXPECT_EQ(ring.size(), 4u);
    for (int i = 0; i <= turn % 4; ++i) {
      const int* oldest = ring.pop_front();
      ASSERT_NE(oldest, nullptr);
      EXPECT_EQ(*oldest, model.front());
      model.pop_front();
    }
  }
  while (const int* oldest = ring.pop_front()) {
    EXPECT_EQ(*oldest, model.front());
    model.pop_front();
  }
  EXPECT_TRUE(model.empty());
  EXPECT_EQ(ring.size(), 0u);
}

TEST(TokenRingTest, ASlotKeepsWhatWasWrittenIntoItFromTurnToTurn) {
  struct Slot {
    int shared = 0;  // written once for every slot
    int token = 0;
  };
  TokenRing<Slot, 2> ring;
  for (Slot& slot : ring.slots()) slot.shared = 7;
  for (int token = 0; token < 5; ++token) {
    ring.back().token = token;
    ring.push_back();
    const Slot* oldest = ring.pop_front();
    EXPECT_EQ(oldest->shared, 7);
    EXPECT_EQ(oldest->token, token);
  }
}

}  // namespace
}  // namespace skelvan::postings
