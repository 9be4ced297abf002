// The token ring: tokens leave in the order they came, across many turns,
// and each counted-in token is found at its lag from the newest; which
// slots hold tokens is the cursor's alone.
#include "skelvan/postings/token_ring.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace skelvan::postings {
namespace {

using Ring = TokenRing<int, 4>;

// Pushes until the ring is full, checking every lag against `model`.
void fill(Ring& ring, Ring::Cursor& cursor, std::deque<int>& model, int& next) {
  while (!cursor.full()) {
    ring.back(cursor) = next;
    Ring::push_back(cursor);
    model.push_back(next++);
    for (size_t lag = 0; lag < cursor.size(); ++lag) {
      ASSERT_EQ(ring.at_lag(cursor, lag), model[model.size() - 1 - lag]);
    }
  }
}

// Takes `n` tokens out, checking each against the oldest of `model`.
void drain(Ring& ring, Ring::Cursor& cursor, std::deque<int>& model, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const int* oldest = ring.pop_front(cursor);
    ASSERT_NE(oldest, nullptr);
    ASSERT_EQ(*oldest, model.front());
    model.pop_front();
  }
}

struct DrainPattern {
  const char* name;
  std::vector<size_t> drained;  // tokens taken out after each fill, in turn
};

class TokenRingOrderTest : public testing::TestWithParam<DrainPattern> {};

TEST_P(TokenRingOrderTest, HandsOutTokensInOrderAndFindsThemByLag) {
  Ring ring;
  Ring::Cursor cursor;
  std::deque<int> model;
  EXPECT_EQ(ring.pop_front(cursor), nullptr);
  int next = 0;
  for (const size_t n : GetParam().drained) {
    fill(ring, cursor, model, next);
    EXPECT_EQ(cursor.size(), 4u);
    drain(ring, cursor, model, n);
    EXPECT_EQ(cursor.size(), 4u - n);
  }
  while (const int* oldest = ring.pop_front(cursor)) {
    EXPECT_EQ(*oldest, model.front());
    model.pop_front();
  }
  EXPECT_TRUE(model.empty());
  EXPECT_EQ(cursor.size(), 0u);
  EXPECT_EQ(ring.pop_front(cursor), nullptr);
}

// Drains that leave the oldest token at every slot in turn, and whole
// drains that start the next fill wherever the last one ended.
INSTANTIATE_TEST_SUITE_P(Patterns, TokenRingOrderTest,
                         testing::Values(DrainPattern{"OneAtATime", {1, 1, 1, 1, 1, 1, 1, 1, 1}},
                                         DrainPattern{"GrowingDrains", {1, 2, 3, 4, 1, 2, 3, 4, 1}},
                                         DrainPattern{"WholeDrains", {4, 4, 4}},
                                         DrainPattern{"ThreeAtATime", {3, 3, 3, 3, 3}}),
                         [](const testing::TestParamInfo<DrainPattern>& info) {
                           return info.param.name;
                         });

TEST(TokenRingTest, ASlotKeepsWhatWasWrittenIntoItFromTurnToTurn) {
  struct Slot {
    int shared = 0;  // written once for every slot
    int token = 0;
  };
  TokenRing<Slot, 2> ring;
  TokenRing<Slot, 2>::Cursor cursor;
  for (Slot& slot : ring.slots()) slot.shared = 7;
  for (int token = 0; token < 5; ++token) {
    ring.back(cursor).token = token;
    TokenRing<Slot, 2>::push_back(cursor);
    const Slot* oldest = ring.pop_front(cursor);
    EXPECT_EQ(oldest->shared, 7);
    EXPECT_EQ(oldest->token, token);
  }
}

// Two cursors over one ring's slots see only their own tokens: what a
// queue holds is wholly in the cursor its loop keeps.
TEST(TokenRingTest, TheCursorAloneSaysWhichSlotsHoldTokens) {
  Ring ring;
  Ring::Cursor filled;
  for (int token = 0; token < 3; ++token) {
    ring.back(filled) = token;
    Ring::push_back(filled);
  }
  Ring::Cursor fresh;
  EXPECT_EQ(fresh.size(), 0u);
  EXPECT_EQ(ring.pop_front(fresh), nullptr);
  EXPECT_EQ(filled.size(), 3u);
  ASSERT_NE(ring.pop_front(filled), nullptr);
  EXPECT_EQ(*ring.pop_front(filled), 1);
}

}  // namespace
}  // namespace skelvan::postings
