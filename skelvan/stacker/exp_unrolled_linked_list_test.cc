/*
 * Appends known bytes to arena byte lists and reads them back against plain vectors, through the
 * three ways to append: a slice, the low bytes of a word, and a word added to a handle stored in
 * the arena. Block counts, free room and tails are checked too, since correct bytes alone do not
 * prove the layout. The first piece allocated in a fresh arena has address 0, which lets some
 * tests state exact addresses. A handle does not hold its arena, so appends and reads of a list
 * must get the same one.
 */
#include "skelvan/stacker/exp_unrolled_linked_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

namespace skelvan::stacker {
namespace {

// Steps of 7 modulo 256 pass through all 256 byte values before repeating, so neighbouring bytes
// differ. `salt` shifts the sequence, which gives lists with different salts different bytes at
// the same index.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t salt = 0) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + salt);
  return bytes;
}

std::vector<std::uint8_t> read_all(const ExpUnrolledLinkedList& list, const MemoryArena& arena) {
  std::vector<std::uint8_t> out;
  list.read_to_end(arena, out);
  return out;
}

// Decodes the link with shifts instead of load_link, so the little-endian layout is checked
// independently of the code under test. The top byte is widened to Addr first, because shifting it
// by 24 as an int could reach the sign bit.
Addr link_after(const MemoryArena& arena, Addr block, std::uint32_t size) {
  const auto b = arena.bytes_at(block + size, 4);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<Addr>(b[3]) << 24;
}

TEST(ExpUnrolledLinkedListTest, NewListIsEmpty) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  EXPECT_TRUE(list.is_empty());
  EXPECT_EQ(list.head(), kNullAddr);
  EXPECT_EQ(list.tail(), kNullAddr);
  EXPECT_EQ(list.remaining_cap(), 0);
  EXPECT_EQ(list.block_num(), 2);
  // An empty slice skips the hot path and reaches extend_slow, whose loop then never runs, so no
  // block is started.
  list.extend_from_slice(arena, {});
  EXPECT_TRUE(read_all(list, arena).empty());
  EXPECT_EQ(arena.allocate_space(1), 0u);  // nothing was allocated
}

TEST(ExpUnrolledLinkedListTest, BlockSizesDoubleUpTo32K) {
  // The first block is made at block count 3, hence the `i + 3` below. Count 15 gives 32,768, and
  // count 16 gives the same because the exponent is capped at 15.
  const std::vector<std::uint32_t> want = {8,    16,   32,   64,   128,   256,   512,
                                           1024, 2048, 4096, 8192, 16384, 32768, 32768};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(ExpUnrolledLinkedList::block_size(static_cast<std::uint32_t>(i + 3)), want[i])
        << "block " << i + 1;
  }
}

TEST(ExpUnrolledLinkedListTest, EightBytesFillOneBlockAndANinthLinksTheNext) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  const auto bytes = pattern(9);
  list.extend_from_slice(arena, std::span(bytes).first(8));
  EXPECT_EQ(list.head(), 0u);
  EXPECT_EQ(list.block_num(), 3);
  EXPECT_EQ(list.remaining_cap(), 0);
  EXPECT_EQ(list.tail(), 8u);  // at the spare link bytes; no successor yet
  EXPECT_EQ(read_all(list, arena), std::vector(bytes.begin(), bytes.begin() + 8));
  // A zero-byte allocation shows where the next piece would go without using up space: the next
  // block still lands at 12.
  EXPECT_EQ(arena.allocate_space(0), 12u);  // one piece of 8 + 4 bytes

  list.extend_from_slice(arena, std::span(bytes).subspan(8));
  EXPECT_EQ(list.block_num(), 4);
  EXPECT_EQ(list.remaining_cap(), 15);
  EXPECT_EQ(link_after(arena, 0, 8), 12u);  // the 16-byte block comes right after
  // The new block starts at 12 and holds one byte, so the tail is 13 and 15 of its 16 bytes are
  // free.
  EXPECT_EQ(list.tail(), 13u);
  EXPECT_EQ(read_all(list, arena), bytes);
}

TEST(ExpUnrolledLinkedListTest, BlocksAreChainedInGrowingPieces) {
  // 14 blocks exactly full: 8 + 16 + ... + 16384 + 2 * 32768 data bytes.
  std::size_t total = 0;
  // The sum is 98,296: 32,760 bytes in the twelve blocks up to 16,384, then 65,536 in the two
  // largest.
  for (std::uint32_t k = 3; k <= 16; ++k) total += ExpUnrolledLinkedList::block_size(k);
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  const auto bytes = pattern(total);
  list.extend_from_slice(arena, bytes);
  EXPECT_EQ(list.block_num(), 16);
  EXPECT_EQ(list.remaining_cap(), 0);

  // In a private arena the blocks lie back to back: data plus a 4-byte link.
  Addr block = list.head();
  Addr expected = 0;
  for (std::uint32_t k = 3; k <= 16; ++k) {
    const std::uint32_t size = ExpUnrolledLinkedList::block_size(k);
    ASSERT_EQ(block, expected) << "block count " << k;
    expected += size + 4;
    // The last block has no successor, so its link bytes were never written and must not be
    // followed.
    if (k < 16) block = link_after(arena, block, size);
  }
  EXPECT_EQ(read_all(list, arena), bytes);
}

TEST(ExpUnrolledLinkedListTest, ListSpansPages) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  const auto bytes = pattern(3 * 1'048'576 + 123);
  for (std::size_t at = 0; at < bytes.size(); at += 1000) {
    // The last piece is cut to the 851 bytes that remain, as subspan must not reach past the end.
    list.extend_from_slice(
        arena, std::span(bytes).subspan(at, std::min<std::size_t>(1000, bytes.size() - at)));
  }
  EXPECT_GE(arena.num_pages(), 4u);
  // This list is the arena's only user, so its last block was the latest allocation and lies in
  // the newest page.
  EXPECT_EQ(page_id_of(list.tail()), arena.num_pages() - 1);
  EXPECT_EQ(read_all(list, arena), bytes);
}

// `name` becomes the test's suffix, so it must be unique and made of letters, digits or
// underscores. `chunk` must not be 0, or the append loop would never advance.
struct ChunkCase {
  const char* name;
  std::size_t chunk;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the struct's raw bytes.
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class ChunkingTest : public testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkingTest, HundredBytesReadBackInOrder) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  const auto bytes = pattern(100);
  for (std::size_t at = 0; at < bytes.size(); at += GetParam().chunk) {
    const std::size_t n = std::min(GetParam().chunk, bytes.size() - at);
    // With chunks of 33, the first append fills the blocks of 8 and 16 and puts 9 bytes in the
    // third; the last append is a single byte.
    list.extend_from_slice(arena, std::span(bytes).subspan(at, n));
  }
  EXPECT_EQ(read_all(list, arena), bytes);
  // 8 + 16 + 32 + 64 holds 100 bytes: four blocks, 20 bytes free in the last.
  EXPECT_EQ(list.block_num(), 6);
  EXPECT_EQ(list.remaining_cap(), 20);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkingTest,
                         testing::Values(ChunkCase{"OneAtATime", 1}, ChunkCase{"Threes", 3},
                                         ChunkCase{"Sevens", 7}, ChunkCase{"Eights", 8},
                                         ChunkCase{"Nines", 9}, ChunkCase{"ThirtyThrees", 33},
                                         ChunkCase{"OnePiece", 100}),
                         [](const auto& info) { return info.param.name; });

TEST(ExpUnrolledLinkedListTest, WordAppendsOfEverySizeCrossBlocksIntact) {
  // Whole-word stores run ahead of the tail: two lists interleaved in one
  // arena, appending 1 to 8 bytes at a time across many block edges, must
  // each read back exactly what was appended to it.
  MemoryArena arena;
  ExpUnrolledLinkedList lists[2];
  std::vector<std::uint8_t> expected[2];
  std::uint8_t next = 0;
  for (int i = 0; i < 4000; ++i) {
    // The `i / 7` term matters because the lists take turns: with `i * 5` alone, list 0 would see
    // only odd sizes and list 1 only even ones.
    const std::size_t n = 1 + (i * 5 + i / 7) % 8;
    // All ones divided by 0xFF is 0x01 in each byte, so the product fills the word with 0xEE.
    std::uint64_t word = ~std::uint64_t{0} / 0xFF * 0xEE;  // bytes past n must never show
    for (std::size_t k = 0; k < n; ++k) {
      ++next;
      // Clears byte k before setting it, as OR alone would mix the value with the 0xEE filler. The
      // first append thus stores 0xEEEEEEEEEEEEEE01 with n = 1.
      word = (word & ~(std::uint64_t{0xFF} << (8 * k))) | std::uint64_t{next} << (8 * k);
      expected[i % 2].push_back(next);
    }
    lists[i % 2].extend_from_word(arena, word, n);
  }
  EXPECT_EQ(read_all(lists[0], arena), expected[0]);
  EXPECT_EQ(read_all(lists[1], arena), expected[1]);
}

TEST(ExpUnrolledLinkedListTest, WordAppendsAtEveryRoomLeaveWhatSliceAppendsLeave) {
  // After 0 to 60 bytes a block's room is anything from none to a whole
  // block: a word of 1 to 8 bytes appended there (to a handle in a local or
  // stored in the arena) must leave the blocks, the handle and the bytes of
  // the same bytes appended as a slice.
  const std::uint64_t word = 0x4847464544434241;
  for (std::size_t before = 0; before <= 60; ++before) {
    for (std::size_t n = 1; n <= 8; ++n) {
      const auto prefix = pattern(before);
      std::vector<std::uint8_t> want = prefix;
      for (std::size_t k = 0; k < n; ++k) want.push_back(static_cast<std::uint8_t>(0x41 + k));

      MemoryArena slice_arena;
      ExpUnrolledLinkedList by_slice;
      by_slice.extend_from_slice(slice_arena, want);

      MemoryArena word_arena;
      ExpUnrolledLinkedList by_word;
      by_word.extend_from_slice(word_arena, prefix);
      by_word.extend_from_word(word_arena, word, n);

      MemoryArena stored_arena;
      // The record is allocated before the list has blocks, so they start at 12 instead of 0 and
      // the tail is shifted by the handle's size.
      const Addr record = stored_arena.allocate_space(sizeof(ExpUnrolledLinkedList));
      ExpUnrolledLinkedList prefixed;
      prefixed.extend_from_slice(stored_arena, prefix);
      stored_arena.write(record, prefixed);
      // With 20 bytes before and n = 8, the second block has room for 4: four bytes fill it and
      // four open a 32-byte block, leaving 28 free.
      ExpUnrolledLinkedList::extend_stored_from_word(
          stored_arena, stored_arena.data_at(record, sizeof(ExpUnrolledLinkedList)), word, n);
      // Only the stored handle was advanced; `prefixed` still describes the list before the word.
      const auto by_stored = stored_arena.read<ExpUnrolledLinkedList>(record);

      // The stored handle's arena holds it first: its blocks start later.
      const auto check = [&](const ExpUnrolledLinkedList& list, const MemoryArena& arena,
                             Addr shift, const char* how) {
        SCOPED_TRACE(testing::Message() << how << " after " << before << " bytes, n " << n);
        EXPECT_EQ(read_all(list, arena), want);
        EXPECT_EQ(list.block_num(), by_slice.block_num());
        EXPECT_EQ(list.remaining_cap(), by_slice.remaining_cap());
        EXPECT_EQ(list.tail(), by_slice.tail() + shift);
      };
      check(by_word, word_arena, 0, "word");
      check(by_stored, stored_arena, sizeof(ExpUnrolledLinkedList), "stored word");
    }
  }
}

TEST(ExpUnrolledLinkedListTest, InterleavedListsShareAnArena) {
  MemoryArena arena;
  std::vector<ExpUnrolledLinkedList> lists(5);
  std::vector<std::vector<std::uint8_t>> want(5);
  for (int round = 0; round < 400; ++round) {
    for (std::size_t i = 0; i < lists.size(); ++i) {
      // Lengths run from 1 to 11 and differ between lists, so their blocks mix in the arena and
      // only the links lead from one block of a list to its next.
      const auto bytes = pattern(1 + (round * 3 + i) % 11, static_cast<std::uint8_t>(i));
      lists[i].extend_from_slice(arena, bytes);
      want[i].insert(want[i].end(), bytes.begin(), bytes.end());
    }
  }
  for (std::size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(read_all(lists[i], arena), want[i]);
}

TEST(ExpUnrolledLinkedListTest, HandleStoredInTheArenaKeepsWorking) {
  MemoryArena arena;
  const Addr record = arena.allocate_space(sizeof(ExpUnrolledLinkedList));
  arena.write(record, ExpUnrolledLinkedList());
  std::vector<std::uint8_t> want;
  for (int i = 0; i < 50; ++i) {
    auto list = arena.read<ExpUnrolledLinkedList>(record);
    const auto bytes = pattern(5, static_cast<std::uint8_t>(i));
    list.extend_from_slice(arena, bytes);
    // The append changed only the local copy. Without this write the next round would start from
    // the old tail and overwrite these bytes.
    arena.write(record, list);
    want.insert(want.end(), bytes.begin(), bytes.end());
  }
  EXPECT_EQ(read_all(arena.read<ExpUnrolledLinkedList>(record), arena), want);
}

TEST(ExpUnrolledLinkedListTest, StoredTailIsTheStoredHandlesTail) {
  // Byte counts around block edges (8, 8 + 16, ...) and past a page: the
  // tail read from the stored handle alone is the one a copy of the handle
  // gives, also at an odd place (a handle lies at any alignment in a record).
  const std::size_t counts[] = {0, 1, 7, 8, 9, 23, 24, 25, 56, 57, 1000, 70'000};
  for (const std::size_t count : counts) {
    MemoryArena arena;
    // The spare byte in front puts the handle at address 1 in this fresh arena.
    const Addr record = arena.allocate_space(1 + sizeof(ExpUnrolledLinkedList)) + 1;
    arena.write(record, ExpUnrolledLinkedList());
    // This pointer is kept across appends that allocate blocks, so the test relies on arena memory
    // staying in place as it grows.
    std::uint8_t* handle = arena.data_at(record, sizeof(ExpUnrolledLinkedList));
    for (std::size_t written = 0; written < count;) {
      // The sizes repeat as 1, 2, 4, 3, and the last is cut so that exactly `count` bytes are
      // written.
      const std::size_t n = std::min<std::size_t>(count - written, 1 + written % 5);
      ExpUnrolledLinkedList::extend_stored_from_word(arena, handle, 0x0807060504030201, n);
      written += n;
    }
    const ExpUnrolledLinkedList copy = arena.read<ExpUnrolledLinkedList>(record);
    EXPECT_EQ(ExpUnrolledLinkedList::stored_tail(handle), copy.tail()) << count << " bytes";
    EXPECT_EQ(copy.tail() == kNullAddr, count == 0) << count << " bytes";
  }
}

TEST(ExpUnrolledLinkedListTest, BlockReaderGivesEachBlocksWrittenBytesInPlace) {
  const struct {
    std::size_t len;
    std::vector<std::size_t> blocks;
  } cases[] = {
      {0, {}}, {1, {1}}, {8, {8}}, {9, {8, 1}}, {24, {8, 16}}, {60, {8, 16, 32, 4}},
  };
  for (const auto& c : cases) {
    MemoryArena arena;
    ExpUnrolledLinkedList list;
    const auto bytes = pattern(c.len);
    // One byte at a time: each block is made only when its first byte comes.
    for (const std::uint8_t b : bytes) list.extend_from_slice(arena, {&b, 1});
    // The reader copies the list's head, block count and last block's fill when it is built, so it
    // must be made after the appends.
    ExpUnrolledLinkedList::BlockReader reader(list, arena);
    std::vector<std::size_t> sizes;
    std::vector<std::uint8_t> read;
    for (auto block = reader.next(); !block.empty(); block = reader.next()) {
      sizes.push_back(block.size());
      read.insert(read.end(), block.begin(), block.end());
    }
    EXPECT_EQ(sizes, c.blocks) << c.len;
    EXPECT_EQ(read, bytes) << c.len;
    // Asking again after the end is allowed: the reader's address stays null and it keeps giving
    // empty spans.
    EXPECT_TRUE(reader.next().empty()) << c.len;
  }
}

TEST(ExpUnrolledLinkedListTest, ReadToEndAppends) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  list.extend_from_slice(arena, bytes);
  // The 9 already in `out` must survive, since read_to_end inserts at the end and does not clear.
  std::vector<std::uint8_t> out = {9};
  list.read_to_end(arena, out);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{9, 1, 2, 3}));
}

}  // namespace
}  // namespace skelvan::stacker
