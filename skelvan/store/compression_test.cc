#include "skelvan/store/compression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace skelvan::store {
namespace {

using Bytes = std::vector<uint8_t>;

// Text-like bytes that compress (a few words repeated) or, with `random`,
// bytes that do not, whose stored form passes the block's own length.
Bytes block_of(size_t size, bool random, uint32_t seed) {
  Bytes out(size);
  std::mt19937 gen(seed);
  const char* const words[] = {"note ", "vault ", "index ", "search ", "tag "};
  for (size_t i = 0; i < size;) {
    if (random) {
      out[i++] = static_cast<uint8_t>(gen());
      continue;
    }
    for (const char* c = words[gen() % 5]; *c != '\0' && i < size; ++c) out[i++] = *c;
  }
  return out;
}

Bytes stored_in_fresh_room(const Bytes& block) {
  Bytes room;
  auto stored = compress_block(Compressor::kLz4, block, room);
  EXPECT_TRUE(stored.has_value());
  return stored ? Bytes(stored->begin(), stored->end()) : Bytes{};
}

// One room serves block after block, larger and smaller, as a store's
// writer keeps it: each stored form is the one a fresh room gives (the
// room's bytes left from a larger block stay out of it) and reads back.
TEST(CompressBlockTest, ARoomKeptFromBlockToBlockStoresWhatAFreshOneDoes) {
  const struct {
    size_t size;
    bool random;
  } cases[] = {{16384, true}, {100, false},  {0, false}, {20000, false},
               {3, true},     {17000, true}, {1, false}, {4096, false}};
  Bytes room;
  uint32_t seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << c.size << (c.random ? " random" : " text"));
    const Bytes block = block_of(c.size, c.random, seed++);
    auto stored = compress_block(Compressor::kLz4, block, room);
    ASSERT_TRUE(stored.has_value());
    const Bytes kept(stored->begin(), stored->end());
    EXPECT_EQ(kept, stored_in_fresh_room(block));
    auto read = Decompressor(Compressor::kLz4).decompress(kept);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(Bytes(read->as_slice().begin(), read->as_slice().end()), block);
  }
}

TEST(CompressBlockTest, WithoutACompressorTheBlockIsStoredAsItIs) {
  const Bytes block = block_of(5000, false, 7);
  Bytes room;
  auto stored = compress_block(Compressor::kNone, block, room);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(Bytes(stored->begin(), stored->end()), block);
}

}  // namespace
}  // namespace skelvan::store
