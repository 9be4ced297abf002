#include "skelvan/stacker/memory_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace skelvan::stacker {
namespace {

TEST(AddrTest, SplitsIntoPageAndOffset) {
  EXPECT_EQ(make_addr(0, 0), 0u);
  EXPECT_EQ(make_addr(1, 0), 1'048'576u);
  EXPECT_EQ(make_addr(4095, 1'048'575), 0xFFFF'FFFFu);  // the last byte of the last page
  EXPECT_EQ(page_id_of(make_addr(37, 12'345)), 37u);
  EXPECT_EQ(offset_of(make_addr(37, 12'345)), 12'345u);
}

struct AllocationCase {
  const char* name;
  std::vector<std::size_t> sizes;
  std::vector<Addr> addrs;
  std::size_t pages;
};

void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.name; }

class AllocationTest : public testing::TestWithParam<AllocationCase> {};

TEST_P(AllocationTest, HandsOutAddressesInOrder) {
  const AllocationCase& c = GetParam();
  MemoryArena arena;
  std::vector<Addr> addrs;
  for (std::size_t n : c.sizes) addrs.push_back(arena.allocate_space(n));
  EXPECT_EQ(addrs, c.addrs);
  EXPECT_EQ(arena.num_pages(), c.pages);
  EXPECT_EQ(arena.mem_usage(), c.pages * 1'048'576);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AllocationTest,
    testing::Values(
        AllocationCase{"Fresh", {}, {}, 1}, AllocationCase{"Bump", {10, 20, 1}, {0, 10, 30}, 1},
        AllocationCase{"FillsPageExactly", {1'048'570, 6}, {0, 1'048'570}, 1},
        AllocationCase{"RollsOver", {1'048'570, 7, 3}, {0, 1'048'576, 1'048'583}, 2},
        AllocationCase{"WholePages", {1'048'576, 1'048'576, 1}, {0, 1'048'576, 2'097'152}, 3},
        AllocationCase{"RestOfPageStaysEmpty", {1'048'570, 7, 6}, {0, 1'048'576, 1'048'583}, 2}),
    [](const auto& info) { return info.param.name; });

TEST(MemoryArenaTest, BytesHeldCountsWhatWasHandedOutNotWholePages) {
  const struct {
    const char* name;
    std::vector<std::size_t> sizes;
    std::size_t held;
  } cases[] = {
      {"Fresh", {}, 0},
      {"Bump", {10, 20, 1}, 31},
      {"FillsPageExactly", {1'048'570, 6}, 1'048'576},
      // The 6 bytes left on page 0 were never written: they are not held.
      {"RollsOver", {1'048'570, 7, 3}, 1'048'580},
      {"WholePages", {1'048'576, 1'048'576, 1}, 2'097'153},
  };
  for (const auto& c : cases) {
    MemoryArena arena;
    for (std::size_t n : c.sizes) arena.allocate_space(n);
    EXPECT_EQ(arena.bytes_held(), c.held) << c.name;
    EXPECT_LE(arena.bytes_held(), arena.mem_usage()) << c.name;
  }
  MemoryArena arena;
  arena.allocate_space(5);
  arena.add_page(100);
  EXPECT_EQ(arena.bytes_held(), 105u);
  // Moved, the count goes with the pages.
  MemoryArena moved;
  moved = std::move(arena);
  EXPECT_EQ(moved.bytes_held(), 105u);
  MemoryArena constructed(std::move(moved));
  EXPECT_EQ(constructed.bytes_held(), 105u);
}

TEST(MemoryArenaTest, AddPageHandsOutItsFirstBytes) {
  MemoryArena arena;
  EXPECT_EQ(arena.allocate_space(5), 0u);
  EXPECT_EQ(arena.add_page(100), 1'048'576u);
  // Only the last page receives pieces; the rest of page 0 stays unused.
  EXPECT_EQ(arena.allocate_space(1), 1'048'676u);
  EXPECT_EQ(arena.num_pages(), 2u);
}

TEST(MemoryArenaTest, ValuesKeepTheirBytesAtAnyAlignment) {
  struct Record {
    std::uint32_t a;
    std::uint16_t b;
    std::uint64_t c;
  };
  MemoryArena arena;
  arena.allocate_space(3);
  const Addr odd = arena.allocate_space(sizeof(std::uint64_t));
  arena.write<std::uint64_t>(odd, 0x0102'0304'0506'0708u);
  EXPECT_EQ(arena.read<std::uint64_t>(odd), 0x0102'0304'0506'0708u);
  // Stored byte for byte in the host's order (little-endian here).
  EXPECT_EQ(arena.bytes_at(odd, 1)[0], 0x08);

  arena.allocate_space(1'048'576 - 11 - 5);  // leaves 5 bytes on page 0
  const Addr next_page = arena.allocate_space(sizeof(Record));
  EXPECT_EQ(next_page, 1'048'576u);
  arena.write(next_page, Record{7, 8, 9});
  const auto r = arena.read<Record>(next_page);
  EXPECT_EQ(r.a, 7u);
  EXPECT_EQ(r.b, 8u);
  EXPECT_EQ(r.c, 9u);
  // The earlier value on page 0 is untouched by the new page.
  EXPECT_EQ(arena.read<std::uint64_t>(odd), 0x0102'0304'0506'0708u);
}

// Each page's bytes are found by page id: values on every page read back
// from the arena and from the arenas it is moved into, and asking ahead for
// any address given, or for none, changes nothing.
TEST(MemoryArenaTest, ValuesOnEveryPageReadBackAfterMoves) {
  MemoryArena arena;
  std::vector<Addr> addrs;
  for (std::uint64_t i = 0; i < 5; ++i) {
    addrs.push_back(arena.allocate_space(kPageSize - 8));  // one value per page
    arena.write<std::uint64_t>(addrs.back(), 0x1111'0000u + i);
  }
  const auto expect_values = [&](const MemoryArena& holder) {
    for (std::uint64_t i = 0; i < addrs.size(); ++i) {
      ASSERT_EQ(page_id_of(addrs[i]), i);
      holder.prefetch(addrs[i]);
      EXPECT_EQ(holder.read<std::uint64_t>(addrs[i]), 0x1111'0000u + i) << "page " << i;
    }
    holder.prefetch(kNullAddr);
  };
  expect_values(arena);
  MemoryArena assigned;
  assigned = std::move(arena);
  expect_values(assigned);
  const MemoryArena constructed(std::move(assigned));
  expect_values(constructed);
}

TEST(MemoryArenaTest, BytesAtWritesInPlace) {
  MemoryArena arena;
  const Addr addr = arena.allocate_space(4);
  auto bytes = arena.bytes_at(addr, 4);
  // Every byte written: a piece holds whatever its chunk held before.
  bytes[0] = 'a';
  bytes[1] = 0;
  bytes[2] = 0;
  bytes[3] = 'd';
  EXPECT_EQ(arena.read<std::uint32_t>(addr), 0x6400'0061u);
}

TEST(MemoryArenaDeathTest, PieceLargerThanAPageAborts) {
  MemoryArena arena;
  EXPECT_DEATH(arena.allocate_space(1'048'577), "exceeds a page");
}

// An ended arena gives its chunks, as it left them, to the next arenas of
// its kind on its thread, whichever kind ended last: a small arena in
// ordinary pages never takes a huge chunk, nor the reverse. Every piece is
// written before it is read, so a chunk is not zeroed on its way back;
// each kind's old bytes are seen where its next arena hands out the same
// place again, however that arena's pieces are cut.
TEST(MemoryArenaTest, ChunksOfAnEndedArenaGoToTheNextArenaOfItsKind) {
  struct Kind {
    ArenaPages pages;
    std::uint8_t old_byte;
  };
  const Kind huge{ArenaPages::kHuge, 0xA5};
  const Kind ordinary{ArenaPages::kOrdinary, 0x3C};
  const std::vector<std::size_t> sizes = {100, kPageSize - 100, 5000, kPageSize - 5000};
  const struct {
    const char* name;
    Kind first_to_end;
    Kind last_to_end;
  } cases[] = {{"HugeEndsFirst", huge, ordinary}, {"OrdinaryEndsFirst", ordinary, huge}};
  for (const auto& c : cases) {
    const auto fill = [&](MemoryArena& arena, std::uint8_t byte) {
      for (std::size_t n : sizes) {
        const auto bytes = arena.bytes_at(arena.allocate_space(n), n);
        std::fill(bytes.begin(), bytes.end(), byte);
      }
    };
    {
      // Declared in reverse, so that they end in the case's order; the
      // first ends through the arena it was moved into, whose own chunk
      // went back at the move.
      MemoryArena last(c.last_to_end.pages);
      fill(last, c.last_to_end.old_byte);
      MemoryArena first(c.first_to_end.pages);
      fill(first, c.first_to_end.old_byte);
      MemoryArena moved_into(c.first_to_end.pages);
      moved_into = std::move(first);
    }
    for (const Kind& kind : {c.first_to_end, c.last_to_end}) {
      MemoryArena next(kind.pages);
      // One whole page, then the next: the two pages the ended arena filled.
      for (int page = 0; page < 2; ++page) {
        const Addr addr = next.allocate_space(kPageSize);
        ASSERT_EQ(page_id_of(addr), static_cast<std::uint32_t>(page));
        const auto bytes = next.bytes_at(addr, kPageSize);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), kind.old_byte),
                  static_cast<std::ptrdiff_t>(kPageSize))
            << c.name << ", page " << page << " of " << (kind.old_byte == 0xA5 ? "huge" : "ordinary");
        // Written, a piece holds what was written, whatever was there.
        std::fill(bytes.begin(), bytes.end(), std::uint8_t{0x5A});
        EXPECT_EQ(next.read<std::uint64_t>(addr + 17), 0x5A5A'5A5A'5A5A'5A5Au);
      }
    }
  }
}

}  // namespace
}  // namespace skelvan::stacker
