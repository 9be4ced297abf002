/*
 * Checks which buffers the pool keeps, which one it hands out, and that a block sent through the
 * compressor thread returns as a spare. The pool tests tell buffers apart by capacity, or by data
 * pointer where the same memory must come back. The last test goes through the compressor's own
 * interface and a file in memory.
 */
#include "skelvan/store/block_buffer_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "skelvan/store/block_compressor.h"
#include "skelvan/store/dedicated_thread_block_compressor.h"
#include "skelvan/store/store_test_util.h"

namespace skelvan::store {
namespace {

using Bytes = std::vector<uint8_t>;

// Callers need `size` <= `capacity`, or resize() would reallocate. The tests' exact capacity
// comparisons rely on reserve() allocating just what is asked on an empty vector, which the
// standard permits but does not demand.
Bytes with_capacity(size_t capacity, size_t size) {
  Bytes buffer;
  buffer.reserve(capacity);
  buffer.resize(size, 0x5a);
  return buffer;
}

TEST(BlockBufferPoolTest, EmptyPoolGivesNewBuffers) {
  BlockBufferPool pool(2, 1024);
  const Bytes buffer = pool.take(0);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_EQ(pool.kept(), 0u);
}

TEST(BlockBufferPoolTest, BufferGivenBackIsTakenEmptyWithItsCapacity) {
  BlockBufferPool pool(2, 1024);
  Bytes given = with_capacity(512, 300);
  // Moving a vector hands over its allocation, so this address still identifies the buffer after
  // it has passed through the pool.
  const uint8_t* memory = given.data();
  pool.give_back(std::move(given));
  ASSERT_EQ(pool.kept(), 1u);
  const Bytes taken = pool.take(512);
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(taken.capacity(), 512u);
  EXPECT_EQ(taken.data(), memory);
  EXPECT_EQ(pool.kept(), 0u);
}

TEST(BlockBufferPoolTest, KeepsOnlyWhatItsLimitsAllow) {
  struct Case {
    const char* name;
    std::vector<size_t> capacities;  // given back in this order
    size_t kept;
  };
  const Case cases[] = {
      {"within both limits", {100, 1024}, 2},
      {"one past the count", {100, 200, 300}, 2},
      {"larger than the capacity limit", {1025}, 0},
      {"a large one between small ones", {100, 4096, 200}, 2},
      {"a larger one in the smallest one's place", {100, 200, 300}, 2},
      {"without any capacity", {0}, 0},
  };
  for (const Case& c : cases) {
    BlockBufferPool pool(2, 1024);
    // For 100, 4096, 200 the middle one is refused by the 1024 limit before the count is looked
    // at, which leaves two.
    for (const size_t capacity : c.capacities) pool.give_back(with_capacity(capacity, 0));
    EXPECT_EQ(pool.kept(), c.kept) << c.name;
    while (pool.kept() > 0) EXPECT_LE(pool.take(0).capacity(), 1024u) << c.name;
  }
}

TEST(BlockBufferPoolTest, TakeGivesTheSmallestKeptBufferLargeEnough) {
  BlockBufferPool pool(3, 1 << 20);
  for (const size_t capacity : {4096, 1000, 2000}) pool.give_back(with_capacity(capacity, 0));
  // 1000 is too small and 2000 is a closer fit than 4096, so 4096 and 1000 stay behind.
  EXPECT_EQ(pool.take(1500).capacity(), 2000u);
  EXPECT_EQ(pool.take(5000).capacity(), 5000u);  // none fits: a new one
  EXPECT_EQ(pool.kept(), 2u);
  // Full by count, a larger buffer takes the smallest one's place.
  pool.give_back(with_capacity(3000, 0));
  // The pool now holds 4096, 1000 and 3000. 8000 replaces 1000, which makes 3000 the smallest for
  // the last take.
  pool.give_back(with_capacity(8000, 0));
  EXPECT_EQ(pool.kept(), 3u);
  EXPECT_EQ(pool.take(0).capacity(), 3000u);
}

TEST(DedicatedThreadBlockCompressorTest, WrittenBlockComesBackAsTheNextSpare) {
  auto file = std::make_shared<testing::MemoryFile::State>();
  auto compressor = DedicatedThreadBlockCompressorImpl::create(
      BlockCompressorImpl(Compressor::kNone, std::make_unique<testing::MemoryFile>(file)));
  ASSERT_TRUE(compressor.has_value());
  // One document of 4 bytes, its start offset and the count.
  Bytes block = {1, 2, 3, 4, 0, 0, 0, 0, 1, 0, 0, 0};
  // A capacity far above both the block's 12 bytes and the 100 requested below shows that the
  // spare is this very block and not a new buffer.
  block.reserve(4096);
  ASSERT_TRUE(compressor->send(CompressBlockMessage{std::move(block), 1}).has_value());
  // Closing waits for the thread, which has given the block back by then.
  ASSERT_TRUE(compressor->close().has_value());
  EXPECT_TRUE(file->terminated);
  const Bytes spare = compressor->spare_block(100);
  EXPECT_TRUE(spare.empty());
  EXPECT_EQ(spare.capacity(), 4096u);
  // The only returned block was handed out just above, so this request gets a new buffer with
  // nothing reserved.
  EXPECT_EQ(compressor->spare_block(0).capacity(), 0u);
}

}  // namespace
}  // namespace skelvan::store
