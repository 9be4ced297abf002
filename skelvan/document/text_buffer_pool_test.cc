#include "skelvan/document/text_buffer_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skelvan::document {
namespace {

std::string with_capacity(size_t capacity) {
  std::string text;
  text.reserve(capacity);
  text.assign(capacity / 2, 'x');
  return text;
}

TEST(TextBufferPoolTest, KeepsNothingUntilAskedAndNothingOnceAskedToKeepNone) {
  TextBufferPool pool;
  pool.give_back(with_capacity(4096));
  EXPECT_EQ(pool.kept(), 0u);
  pool.keep_up_to(1 << 20);
  pool.give_back(with_capacity(4096));
  pool.give_back(with_capacity(8192));
  EXPECT_EQ(pool.kept(), 2u);
  EXPECT_GE(pool.kept_bytes(), 4096u + 8192u);
  pool.keep_up_to(0);
  EXPECT_EQ(pool.kept(), 0u);
  EXPECT_EQ(pool.kept_bytes(), 0u);
  pool.give_back(with_capacity(4096));
  EXPECT_EQ(pool.kept(), 0u);
}

TEST(TextBufferPoolTest, TakeGivesTheSmallestKeptBufferThatIsLargeEnough) {
  struct Case {
    const char* name;
    size_t wanted;
    size_t least_capacity;  // of the buffer taken
    size_t most_capacity;
    size_t kept_after;
  };
  // Kept: buffers of capacity 2,000, 5,000 and 20,000.
  const Case cases[] = {
      {"fits the smallest", 1'500, 2'000, 4'999, 2},
      {"fits the middle one exactly", 5'000, 5'000, 19'999, 2},
      {"fits only the largest", 6'000, 20'000, SIZE_MAX, 2},
      {"fits none: a new buffer", 50'000, 50'000, SIZE_MAX, 3},
  };
  for (const Case& c : cases) {
    TextBufferPool pool;
    pool.keep_up_to(1 << 20);
    for (const size_t capacity : {20'000, 2'000, 5'000}) pool.give_back(with_capacity(capacity));
    ASSERT_EQ(pool.kept(), 3u) << c.name;
    const std::string taken = pool.take(c.wanted);
    EXPECT_TRUE(taken.empty()) << c.name;
    EXPECT_GE(taken.capacity(), c.least_capacity) << c.name;
    EXPECT_LE(taken.capacity(), c.most_capacity) << c.name;
    EXPECT_EQ(pool.kept(), c.kept_after) << c.name;
  }
}

TEST(TextBufferPoolTest, GivesBackOnlyWhatItsLimitsAllow) {
  struct Case {
    const char* name;
    size_t max_bytes;
    std::vector<size_t> capacities;  // given back in this order
    size_t kept;
  };
  const Case cases[] = {
      {"within every limit", 1 << 20, {4'096, 100'000}, 2},
      {"too small to be worth keeping", 1 << 20, {TextBufferPool::kMinKeptCapacity - 1}, 0},
      {"larger than a buffer may be", 1 << 20, {TextBufferPool::kMaxKeptCapacity + 1}, 0},
      {"past the byte limit", 10'000, {4'096, 4'096, 4'096}, 2},
      {"past the count limit", 1 << 30,
       std::vector<size_t>(TextBufferPool::kMaxKeptBuffers + 3, 2'048),
       TextBufferPool::kMaxKeptBuffers},
  };
  for (const Case& c : cases) {
    TextBufferPool pool;
    pool.keep_up_to(c.max_bytes);
    for (const size_t capacity : c.capacities) pool.give_back(with_capacity(capacity));
    EXPECT_EQ(pool.kept(), c.kept) << c.name;
    EXPECT_LE(pool.kept_bytes(), c.max_bytes) << c.name;
  }
}

TEST(TextBufferPoolTest, FullByCountALargerBufferTakesTheSmallestOnesPlace) {
  TextBufferPool pool;
  pool.keep_up_to(1 << 30);
  for (size_t i = 0; i < TextBufferPool::kMaxKeptBuffers; ++i) pool.give_back(with_capacity(2'048));
  pool.give_back(with_capacity(100'000));
  EXPECT_EQ(pool.kept(), TextBufferPool::kMaxKeptBuffers);
  EXPECT_GE(pool.take(50'000).capacity(), 100'000u);
  EXPECT_EQ(pool.kept(), TextBufferPool::kMaxKeptBuffers - 1);
}

}  // namespace
}  // namespace skelvan::document
