// A lookup sits on the path of every fetched hit, so it must not allocate:
// this test executable replaces the global operator new to count the
// allocations of the calling thread (kept apart from the other store tests
// for that reason).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "skelvan/common/write.h"
#include "skelvan/store/skip_index.h"
#include "skelvan/store/skip_index_builder.h"
#include "skelvan/store/store_test_util.h"

namespace {

thread_local size_t allocations = 0;

void* counted_allocation(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace skelvan::store {
namespace {

TEST(LookupAllocationTest, SeekDoesNotAllocate) {
  // 100 blocks of 3 documents: three layers.
  SkipIndexBuilder builder;
  for (uint32_t i = 0; i < 100; ++i)
    builder.insert(Checkpoint{3 * i, 3 * i + 3, 50 * i, 50 * i + 50});
  common::VecWriter out;
  ASSERT_TRUE(std::move(builder).serialize_into(out).has_value());
  auto index = SkipIndex::open(OwnedBytes::from_vec(out.take()));
  ASSERT_TRUE(index.has_value());
  ASSERT_EQ(index->num_layers(), 3u);
  ASSERT_TRUE(index->seek(0).has_value());  // a thread's first lookup may set up its scratch

  const size_t before = allocations;
  for (uint32_t doc = 0; doc < 300; ++doc) {
    const auto found = index->seek((doc * 7) % 300);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->doc_start, (doc * 7) % 300 / 3 * 3);
  }
  const bool past_the_end = index->seek(300).has_value();
  EXPECT_EQ(allocations - before, 0u);
  EXPECT_FALSE(past_the_end);
}

TEST(LookupAllocationTest, DocumentOfACachedBlockDoesNotAllocate) {
  const std::vector<std::vector<uint8_t>> docs(200, std::vector<uint8_t>(30, 0x61));
  const StoreReader reader =
      testing::open_store(testing::write_store(docs, testing::WriteOptions{}), 100);
  for (uint32_t doc = 0; doc < 200; ++doc) ASSERT_TRUE(reader.get_document_bytes(doc));

  const size_t before = allocations;
  for (uint32_t doc = 0; doc < 200; ++doc) {
    auto bytes = reader.get_document_bytes((doc * 13) % 200);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(bytes->len(), 30u);
  }
  EXPECT_EQ(allocations - before, 0u);
}

}  // namespace
}  // namespace skelvan::store
