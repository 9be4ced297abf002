#include "platform/allocator_settings.h"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdlib>

namespace velmo::platform {
namespace {

// A block of `bytes` that the compiler may not leave out.
void* touched_block(std::size_t bytes) {
  void* block = std::malloc(bytes);
  static_cast<volatile char*>(block)[0] = 1;
  return block;
}

#if defined(__GLIBC__)
std::size_t mapped_blocks() { return mallinfo2().hblks; }

// With the allocator's own rules, freeing a 16 MiB mapped block raises the
// mapping threshold to 16 MiB, and a 1 MiB block then stays in an arena.
TEST(AllocatorSettingsTest, BlocksAboveTheThresholdStayMappedAfterALargerOneWasFreed) {
  if (!limit_allocator_retention()) GTEST_SKIP() << "the allocator is not the C library's";
  std::free(touched_block(std::size_t{16} << 20));

  const std::size_t before = mapped_blocks();
  void* block = touched_block(kDirectMappingThreshold * 4);
  EXPECT_EQ(mapped_blocks(), before + 1);
  std::free(block);
  EXPECT_EQ(mapped_blocks(), before);

  void* small = touched_block(kDirectMappingThreshold / 4);
  EXPECT_EQ(mapped_blocks(), before);
  std::free(small);
}
#endif

}  // namespace
}  // namespace velmo::platform
