#include "skelvan/indexer/small_vector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace skelvan::indexer {
namespace {

// Counts live instances, so a test sees every element destroyed exactly once.
struct Counted {
  explicit Counted(int v, int* live) : value(v), live(live) { ++*live; }
  Counted(Counted&& other) noexcept : value(other.value), live(other.live) { ++*live; }
  Counted& operator=(Counted&&) = delete;
  ~Counted() { --*live; }
  int value;
  int* live;
};

std::vector<int> values(const SmallVector<Counted, 2>& v) {
  std::vector<int> out;
  for (const Counted& c : v) out.push_back(c.value);
  return out;
}

TEST(SmallVectorTest, StaysInlineUpToItsRoomThenMovesToTheHeap) {
  int live = 0;
  {
    SmallVector<Counted, 2> v;
    EXPECT_TRUE(v.empty());
    v.emplace_back(1, &live);
    v.emplace_back(2, &live);
    EXPECT_TRUE(v.is_inline());
    EXPECT_EQ(v.capacity(), 2u);
    for (int i = 3; i <= 9; ++i) v.emplace_back(i, &live);  // grows to 4, 8, then 16
    EXPECT_FALSE(v.is_inline());
    EXPECT_EQ(v.capacity(), 16u);
    EXPECT_EQ(values(v), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(live, 9);
    v.clear();
    EXPECT_EQ(live, 0);
    EXPECT_EQ(v.capacity(), 16u);  // the heap block is kept
    v.emplace_back(10, &live);
    EXPECT_EQ(values(v), (std::vector<int>{10}));
  }
  EXPECT_EQ(live, 0);
}

TEST(SmallVectorTest, MovesTakeInlineAndHeapElementsAlike) {
  int live = 0;
  {
    SmallVector<Counted, 2> inline_source;
    inline_source.emplace_back(1, &live);
    SmallVector<Counted, 2> a = std::move(inline_source);
    EXPECT_TRUE(a.is_inline());
    EXPECT_EQ(values(a), (std::vector<int>{1}));
    EXPECT_TRUE(inline_source.empty());

    SmallVector<Counted, 2> heap_source;
    for (int i = 1; i <= 3; ++i) heap_source.emplace_back(i * 10, &live);
    const Counted* block = heap_source.data();
    SmallVector<Counted, 2> b = std::move(heap_source);
    EXPECT_EQ(b.data(), block);  // the block changes owner, nothing is copied
    EXPECT_TRUE(heap_source.empty() && heap_source.is_inline());

    a = std::move(b);  // a's own element goes, b's arrive
    EXPECT_EQ(values(a), (std::vector<int>{10, 20, 30}));
    b = std::move(a);
    SmallVector<Counted, 2>& same = b;
    b = std::move(same);  // moving onto itself keeps the elements
    EXPECT_EQ(values(b), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(live, 3);
  }
  EXPECT_EQ(live, 0);
}

TEST(SmallVectorTest, AddsACopyOfItsOwnElementWhileGrowing) {
  // Long texts live on the heap, so a copy made from a moved-from or freed
  // element shows (and the sanitizers see the read).
  const auto text = [](int i) { return std::string(40, static_cast<char>('a' + i)); };
  SmallVector<std::string, 2> v;
  std::vector<std::string> expected;
  // The additions at sizes 2 (inline to heap), 4 and 8 (heap to heap) grow
  // the vector while their argument still lives in the old room.
  for (int i = 0; i < 9; ++i) {
    if (v.size() == v.capacity()) {
      const size_t from = v.size() - 1 - static_cast<size_t>(i) % v.size();
      expected.push_back(v[from]);
      v.emplace_back(v[from]);
    } else {
      expected.push_back(text(i));
      v.emplace_back(text(i));
    }
  }
  EXPECT_EQ(v.capacity(), 16u);
  EXPECT_EQ(std::vector<std::string>(v.begin(), v.end()), expected);
}

TEST(SmallVectorTest, HoldsElementsThatOwnMemory) {
  SmallVector<std::unique_ptr<std::string>, 1> v;
  for (int i = 0; i < 5; ++i) v.push_back(std::make_unique<std::string>(std::to_string(i)));
  std::string joined;
  for (const auto& s : v.span()) joined += *s;
  EXPECT_EQ(joined, "01234");
}

TEST(SmallVectorDeathTest, IndexPastTheEndStops) {
  SmallVector<int, 4> v;
  v.push_back(1);
  EXPECT_EQ(v[0], 1);
  EXPECT_DEATH(static_cast<void>(v[1]), "SmallVector index out of range");
}

}  // namespace
}  // namespace skelvan::indexer
