// The position steps of phrase matching on hand-made shifted position lists.
#include "skelvan/query/phrase_positions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace skelvan::query {
namespace {

using Positions = std::vector<uint32_t>;
using Slops = std::vector<uint8_t>;

struct Carried {
  uint32_t count;
  Positions positions;
  Slops slops;
};

// One carrying step in update mode on copies, through the scorer's buffers.
Carried carry(Positions positions, Slops slops, const Positions& next, uint32_t slop) {
  Positions step_positions = {99};  // stale content the step must not keep
  Slops step_slops = {99};
  const CarriedPositions step{step_positions, step_slops};
  const uint32_t count = intersection_count_with_carrying_slop(positions, slops, next, slop, &step);
  EXPECT_TRUE(step_positions.empty());
  EXPECT_TRUE(step_slops.empty());
  return {count, positions, slops};
}

TEST(PhrasePositionsTest, CarryingStepRecordsEveryValueBetweenTheEndsOfAMatch) {
  const Carried carried = carry({5, 6}, {}, {7, 8}, 2);
  EXPECT_EQ(carried.count, 2u);
  EXPECT_EQ(carried.positions, (Positions{5, 6, 7, 6, 8}));
  EXPECT_EQ(carried.slops, (Slops{2, 1, 1, 2, 2}));

  // Count mode agrees and leaves its input alone.
  Positions positions = {5, 6};
  Slops slops;
  EXPECT_EQ(intersection_count_with_carrying_slop(positions, slops, Positions{7, 8}, 2, nullptr),
            2u);
  EXPECT_EQ(positions, (Positions{5, 6}));
}

TEST(PhrasePositionsTest, CarryingStepAddsTheSlopAlreadyConsumed) {
  // a x b x c with slop 1 (shifted a 2, b 3, c 4): a and b use the whole
  // slop, so c can no longer follow.
  Carried ab = carry({2}, {}, {3}, 1);
  EXPECT_EQ(ab.count, 1u);
  EXPECT_EQ(ab.positions, (Positions{2, 3}));
  EXPECT_EQ(ab.slops, (Slops{1, 1}));
  EXPECT_EQ(intersection_count_with_carrying_slop(ab.positions, ab.slops, Positions{4}, 1, nullptr),
            0u);
  // The existence test ignores what was consumed.
  EXPECT_TRUE(has_position_within_slop(ab.positions, Positions{4}, 1));
  // With slop 2 both gaps fit.
  Carried ab2 = carry({2}, {}, {3}, 2);
  EXPECT_EQ(
      intersection_count_with_carrying_slop(ab2.positions, ab2.slops, Positions{4}, 2, nullptr),
      1u);
}

TEST(PhrasePositionsTest, CarryingStepKeepsWhatOutlivesTheOtherList) {
  // The next term ran out: candidates within the slop of its last value go
  // on with their own consumed slop.
  Carried left_rest = carry({1, 10, 11, 30}, {0, 0, 1, 0}, {2}, 2);
  EXPECT_EQ(left_rest.count, 1u);
  EXPECT_EQ(left_rest.positions, (Positions{1, 2}));
  EXPECT_EQ(left_rest.slops, (Slops{1, 1}));
  Carried near_last = carry({1, 3, 4}, {0, 1, 2}, {2}, 2);
  EXPECT_EQ(near_last.positions, (Positions{1, 2, 3}));
  EXPECT_EQ(near_last.slops, (Slops{1, 1, 2}));

  // The candidates ran out: next values within the slop of the last
  // candidate, carrying its consumed slop.
  Carried right_rest = carry({4}, {1}, {3, 5, 6}, 2);
  EXPECT_EQ(right_rest.count, 1u);
  EXPECT_EQ(right_rest.positions, (Positions{3, 4, 5}));
  EXPECT_EQ(right_rest.slops, (Slops{2, 2, 2}));

  // An empty side empties the candidates.
  EXPECT_EQ(carry({}, {}, {1}, 3).positions, Positions{});
  const Carried none = carry({1}, {0}, {}, 3);
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.positions, Positions{});
  EXPECT_EQ(none.slops, Slops{});
}

TEST(PhrasePositionsTest, TwoTermCountCountsEachLeftPositionOnce) {
  struct Case {
    Positions left, right;
    uint32_t slop;
    uint32_t count;
  };
  const Case cases[] = {
      {{1}, {1}, 3, 1},  // a b with slop 3: once, not more
      {{2}, {0}, 1, 0},  // b a: a shifted to 2, b at 0, a swap costs 2
      {{2}, {0}, 2, 1},          {{1, 2}, {1, 2}, 0, 2},  // two exact occurrences
      {{1, 2, 3}, {2}, 5, 1},                             // one right value, one occurrence
      {{1, 5}, {2, 3, 6}, 1, 2},                          // 1-2 and 5-6; 3 has no left value left
      {{10}, {1, 2, 3}, 2, 0},                            // nothing close
      {{}, {1}, 4, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_two_terms_within_slop(c.left, c.right, c.slop), c.count)
        << ::testing::PrintToString(c.left) << " " << ::testing::PrintToString(c.right);
  }
}

TEST(PhrasePositionsTest, ExactStepsAndTheExistenceTest) {
  Positions left = {1, 3, 5, 7};
  intersect_positions(left, Positions{0, 3, 4, 7, 9});
  EXPECT_EQ(left, (Positions{3, 7}));
  EXPECT_EQ(count_equal_positions(Positions{1, 3, 5}, Positions{3, 5, 6}), 2u);
  EXPECT_TRUE(has_equal_position(Positions{1, 4}, Positions{2, 4}));
  EXPECT_FALSE(has_equal_position(Positions{1, 4}, Positions{2, 5}));
  EXPECT_FALSE(has_position_within_slop(Positions{1}, Positions{4}, 2));
  EXPECT_TRUE(has_position_within_slop(Positions{6, 1}, Positions{4}, 2));

  // Distances do not wrap at the ends of the 32-bit range.
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  EXPECT_FALSE(has_position_within_slop(Positions{0}, Positions{kMax}, kMax - 1));
  EXPECT_EQ(carry({0}, {255}, {kMax}, kMax).count, 0u);
}

// The merge the exact steps take, written out, on any lists.
struct MergeModel {
  Positions kept;
  bool any = false;
};
MergeModel merge_model(const Positions& left, const Positions& right) {
  MergeModel model;
  size_t i = 0;
  size_t j = 0;
  while (i < left.size() && j < right.size()) {
    if (left[i] < right[j]) {
      ++i;
    } else if (left[i] > right[j]) {
      ++j;
    } else {
      model.kept.push_back(left[i]);
      model.any = true;
      ++i;
      ++j;
    }
  }
  return model;
}

TEST(PhrasePositionsTest, ExactStepsAgreeWithTheMergeOnSeededLists) {
  std::mt19937 random(46);
  // Sorted lists as read, and unsorted ones with repeats as damaged
  // positions (deltas that wrap) would give.
  for (int round = 0; round < 4000; ++round) {
    const bool sorted = round % 2 == 0;
    const auto make = [&] {
      Positions list(random() % 12);
      for (uint32_t& value : list) value = static_cast<uint32_t>(random() % 24);
      if (sorted) std::sort(list.begin(), list.end());
      return list;
    };
    const Positions left = make();
    const Positions right = make();
    const MergeModel model = merge_model(left, right);
    Positions kept = left;
    intersect_positions(kept, right);
    ASSERT_EQ(kept, model.kept) << ::testing::PrintToString(left) << " "
                                << ::testing::PrintToString(right);
    // In place over a span: the kept values at its front.
    Positions room = left;
    room.push_back(7);  // room past the span stays as it was
    const size_t count = intersect_positions_kept(std::span<uint32_t>(room.data(), left.size()), right);
    ASSERT_EQ(Positions(room.begin(), room.begin() + static_cast<ptrdiff_t>(count)), model.kept);
    ASSERT_EQ(room.back(), 7u);
    ASSERT_EQ(count_equal_positions(left, right), model.kept.size());
    ASSERT_EQ(has_equal_position(left, right), model.any);
    // The right list as a start and the deltas that sum to it, wrapping
    // where it falls.
    const uint32_t start = static_cast<uint32_t>(random() % 24);
    Positions deltas;
    uint32_t before = start;
    for (const uint32_t value : right) {
      deltas.push_back(value - before);
      before = value;
    }
    ASSERT_EQ(count_equal_to_deltas(left, start, deltas), model.kept.size());
    // Both lists so, the left one from its own start.
    const uint32_t left_start = static_cast<uint32_t>(random() % 24);
    Positions left_deltas;
    before = left_start;
    for (const uint32_t value : left) left_deltas.push_back(value - std::exchange(before, value));
    ASSERT_EQ(count_equal_sums(left_deltas, left_start, deltas, start), model.kept.size());
  }
}

}  // namespace
}  // namespace skelvan::query
