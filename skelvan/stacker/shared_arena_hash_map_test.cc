#include "skelvan/stacker/shared_arena_hash_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "skelvan/stacker/exp_unrolled_linked_list.h"

namespace skelvan::stacker {
namespace {

// Counts occurrences: the update most callers write.
std::uint32_t count(std::optional<std::uint32_t> v) { return v.value_or(0) + 1; }

std::string key_of(const SharedArenaHashMap::Entry& e) {
  return std::string(e.key.begin(), e.key.end());
}

TEST(SharedArenaHashMapTest, EntryLayoutInTheArena) {
  MemoryArena arena;
  arena.allocate_space(3);  // entries need no alignment
  SharedArenaHashMap map;
  const Addr value = map.mutate_or_create<std::uint32_t>(
      "abc", arena, [](std::optional<std::uint32_t>) { return 0x0403'0201u; });
  EXPECT_EQ(value, 3u + 2 + 3);
  const auto stored = arena.bytes_at(3, 9);
  EXPECT_EQ(std::vector(stored.begin(), stored.end()),
            (std::vector<std::uint8_t>{0x03, 0x00, 'a', 'b', 'c', 0x01, 0x02, 0x03, 0x04}));
}

TEST(SharedArenaHashMapTest, GrowsAtTheInsertThatFillsHalfTheTable) {
  // Table length after each call (each a new key) on a default map (4
  // buckets): the 2nd, 4th and 8th keys fill half of 4, 8 and 16.
  const std::size_t want[] = {4, 8, 8, 16, 16, 16, 16, 32, 32};
  MemoryArena arena;
  SharedArenaHashMap map;
  EXPECT_EQ(map.capacity(), 4u);
  EXPECT_EQ(map.mem_usage(), 32u);
  for (std::size_t i = 0; i < std::size(want); ++i) {
    map.mutate_or_create<std::uint32_t>(std::to_string(i), arena, count);
    EXPECT_EQ(map.capacity(), want[i]) << "after call " << i + 1;
    EXPECT_EQ(map.mem_usage(), want[i] * 8);
  }
  EXPECT_EQ(map.len(), std::size(want));
}

TEST(SharedArenaHashMapTest, MutateAtAnAddressActsAsMutateOrCreateOfItsKey) {
  // The same calls on two maps, one by key and one by the address the key's
  // first call gave: same values, and the table grows at the same call.
  const std::vector<std::string> calls = {"a", "b", "a", "c", "b", "a", "d", "e", "a", "b"};
  MemoryArena by_key_arena, by_addr_arena;
  SharedArenaHashMap by_key, by_addr;
  std::map<std::string, Addr> addresses;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    by_key.mutate_or_create<std::uint32_t>(calls[i], by_key_arena, count);
    if (const auto known = addresses.find(calls[i]); known != addresses.end()) {
      by_addr.mutate_at<std::uint32_t>(known->second, by_addr_arena, count);
    } else {
      addresses[calls[i]] = by_addr.mutate_or_create<std::uint32_t>(calls[i], by_addr_arena, count);
    }
    EXPECT_EQ(by_addr.capacity(), by_key.capacity()) << "after call " << i + 1;
  }
  for (const std::string key : {"a", "b", "c", "d", "e"}) {
    EXPECT_EQ(by_addr.get<std::uint32_t>(key, by_addr_arena),
              by_key.get<std::uint32_t>(key, by_key_arena))
        << key;
  }
  EXPECT_EQ(by_addr.get<std::uint32_t>("a", by_addr_arena), 4u);
}

TEST(SharedArenaHashMapTest, TwoUpdatesInPlaceActAsEachUpdatedInTurn) {
  // The same keys on two maps; then, after each new key, its value and the
  // first key's updated in place, on one map one at a time and on the other
  // as a pair: same values, and the same table length (the new key that
  // fills half the table grows it before either update).
  MemoryArena one_arena, pair_arena;
  SharedArenaHashMap one_at_a_time, paired;
  const auto add = [](std::uint8_t* at) {
    std::uint32_t v;
    std::memcpy(&v, at, sizeof(v));
    v += 10;
    std::memcpy(at, &v, sizeof(v));
  };
  const Addr one_first = one_at_a_time.mutate_or_create<std::uint32_t>("k0", one_arena, count);
  const Addr pair_first = paired.mutate_or_create<std::uint32_t>("k0", pair_arena, count);
  for (int i = 1; i < 9; ++i) {
    const std::string key = "k" + std::to_string(i);
    const Addr one = one_at_a_time.mutate_or_create<std::uint32_t>(key, one_arena, count);
    const Addr pair = paired.mutate_or_create<std::uint32_t>(key, pair_arena, count);
    ASSERT_EQ(paired.capacity(), one_at_a_time.capacity());
    one_at_a_time.update_in_place_at<std::uint32_t>(one_arena.data_at(one, 4), add);
    one_at_a_time.update_in_place_at<std::uint32_t>(one_arena.data_at(one_first, 4), add);
    paired.update_two_in_place_at<std::uint32_t, std::uint32_t>(
        pair_arena.data_at(pair, 4), add, pair_arena.data_at(pair_first, 4), add);
    EXPECT_EQ(paired.capacity(), one_at_a_time.capacity()) << "after key " << i;
    EXPECT_EQ(pair_arena.read<std::uint32_t>(pair), 11u);
    EXPECT_EQ(pair_arena.read<std::uint32_t>(pair_first), one_arena.read<std::uint32_t>(one_first));
  }
  EXPECT_EQ(paired.capacity(), 32u);
  EXPECT_EQ(pair_arena.read<std::uint32_t>(pair_first), 81u);
}

TEST(SharedArenaHashMapTest, UpdatesOfKeysFoundNeverGrowTheTable) {
  // Updates skip the growth check, so the insert that fills half the table
  // must have grown it already: after each way of updating a key found, a
  // table one entry short of half full keeps its length and every key, and
  // the next new key still grows it.
  const auto add = [](std::uint8_t* at) {
    std::uint32_t v;
    std::memcpy(&v, at, sizeof(v));
    v += 10;
    std::memcpy(at, &v, sizeof(v));
  };
  using Update = std::function<void(SharedArenaHashMap&, MemoryArena&, Addr, Addr)>;
  const struct {
    const char* name;
    Update update;
    std::uint32_t want_a;  // "a"'s value after three updates
    std::uint32_t want_b;
  } cases[] = {
      {"mutate_or_create",
       [](SharedArenaHashMap& map, MemoryArena& arena, Addr, Addr) {
         map.mutate_or_create<std::uint32_t>("a", arena, count);
       },
       4, 1},
      {"mutate_at",
       [](SharedArenaHashMap& map, MemoryArena& arena, Addr a, Addr) {
         map.mutate_at<std::uint32_t>(a, arena, count);
       },
       4, 1},
      {"update_in_place",
       [&](SharedArenaHashMap& map, MemoryArena& arena, Addr a, Addr) {
         map.update_in_place<std::uint32_t>(a, arena, add);
       },
       31, 1},
      {"update_two_in_place_at",
       [&](SharedArenaHashMap& map, MemoryArena& arena, Addr a, Addr b) {
         map.update_two_in_place_at<std::uint32_t, std::uint32_t>(arena.data_at(a, 4), add,
                                                                  arena.data_at(b, 4), add);
       },
       31, 31},
  };
  for (const auto& c : cases) {
    MemoryArena arena;
    SharedArenaHashMap map;
    const Addr a = map.mutate_or_create<std::uint32_t>("a", arena, count);
    ASSERT_EQ(map.capacity(), 4u) << c.name;
    const Addr b = map.mutate_or_create<std::uint32_t>("b", arena, count);
    map.mutate_or_create<std::uint32_t>("c", arena, count);
    ASSERT_EQ(map.capacity(), 8u) << c.name;  // "b" filled half of 4
    for (int i = 0; i < 3; ++i) c.update(map, arena, a, b);
    EXPECT_EQ(map.capacity(), 8u) << c.name;
    EXPECT_EQ(map.len(), 3u) << c.name;
    EXPECT_EQ(map.get<std::uint32_t>("a", arena), c.want_a) << c.name;
    EXPECT_EQ(map.get<std::uint32_t>("b", arena), c.want_b) << c.name;
    EXPECT_EQ(map.get<std::uint32_t>("c", arena), 1u) << c.name;
    map.mutate_or_create<std::uint32_t>("d", arena, count);
    EXPECT_EQ(map.capacity(), 16u) << c.name;  // "d" filled half of 8
    for (const char* key : {"a", "b", "c", "d"}) {
      EXPECT_TRUE(map.get<std::uint32_t>(key, arena).has_value()) << c.name << " " << key;
    }
  }
}

TEST(SharedArenaHashMapTest, UpdateKeepsTheEntry) {
  MemoryArena arena;
  SharedArenaHashMap map;
  const Addr first = map.mutate_or_create<std::uint32_t>("term", arena, count);
  map.mutate_or_create<std::uint32_t>("other", arena, count);
  map.mutate_or_create<std::uint32_t>("third", arena, count);
  const std::size_t capacity = map.capacity();  // 8, three entries: no growth below
  std::optional<std::uint32_t> seen;
  const Addr again = map.mutate_or_create<std::uint32_t>("term", arena, [&](auto v) {
    seen = v;
    return 41u;
  });
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(again, first);
  EXPECT_EQ(arena.read<std::uint32_t>(first), 41u);
  EXPECT_EQ(map.len(), 3u);
  EXPECT_EQ(map.capacity(), capacity);
}

TEST(SharedArenaHashMapTest, NearlyEqualKeysAreDistinct) {
  const std::string forty(40, 'x');
  std::string middle = forty;
  middle[20] = 'y';
  const std::vector<std::string> keys = {"",
                                         "a",
                                         "b",
                                         "ab",
                                         "abc",
                                         "abd",
                                         "abcd",
                                         "abce",
                                         "abcdefgh",
                                         "abcdefgi",
                                         "abcdefg",
                                         forty,
                                         middle,
                                         forty + "x",
                                         std::string(1, '\0'),
                                         std::string(2, '\0')};
  MemoryArena arena;
  SharedArenaHashMap map;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    map.mutate_or_create<std::uint32_t>(keys[i], arena, [&](auto v) {
      EXPECT_FALSE(v.has_value()) << "key " << i;
      return static_cast<std::uint32_t>(i);
    });
  }
  EXPECT_EQ(map.len(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(map.get<std::uint32_t>(keys[i], arena), i);
  EXPECT_EQ(map.get<std::uint32_t>("abcdefgj", arena), std::nullopt);
}

TEST(SharedArenaHashMapTest, LongKeysAreCutTo65535Bytes) {
  std::string long_key(70'000, 'k');
  for (std::size_t i = 0; i < long_key.size(); ++i) long_key[i] = static_cast<char>('a' + i % 26);
  std::string sibling = long_key;
  sibling[66'000] = '!';  // differs only after the cut
  const std::string prefix = long_key.substr(0, 65'535);

  MemoryArena arena;
  SharedArenaHashMap map;
  const Addr value = map.mutate_or_create<std::uint32_t>(long_key, arena, count);
  EXPECT_EQ(map.mutate_or_create<std::uint32_t>(sibling, arena, count), value);
  EXPECT_EQ(map.len(), 1u);
  EXPECT_EQ(map.mutate_or_create<std::uint32_t>(prefix, arena, count), value);
  EXPECT_EQ(arena.read<std::uint32_t>(value), 3u);

  int entries = 0;
  for (const auto& e : map.iter(arena)) {
    ++entries;
    EXPECT_EQ(e.key.size(), 65'535u);
    EXPECT_EQ(key_of(e), prefix);
    EXPECT_EQ(e.value_addr, value);
  }
  EXPECT_EQ(entries, 1);
  // Lookups cut the same way, so the long key finds its entry.
  EXPECT_EQ(map.get<std::uint32_t>(long_key, arena), 3u);
  EXPECT_EQ(map.get<std::uint32_t>(prefix, arena), 3u);
  EXPECT_EQ(map.get<std::uint32_t>(prefix.substr(1), arena), std::nullopt);
}

TEST(SharedArenaHashMapTest, IterOnEmptyMapYieldsNothing) {
  MemoryArena arena;
  SharedArenaHashMap map;
  EXPECT_TRUE(map.is_empty());
  EXPECT_EQ(map.iter(arena).begin(), map.iter(arena).end());
}

TEST(SharedArenaHashMapTest, ResizeKeepsEveryEntry) {
  std::vector<std::string> keys;
  for (int i = 0; i < 20'000; ++i) keys.push_back("term" + std::to_string(i * 7919));
  std::shuffle(keys.begin(), keys.end(), std::mt19937(42));

  MemoryArena arena;
  SharedArenaHashMap map;
  std::map<std::string, std::uint32_t> want;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Every key once, every third key a second time.
    const int times = i % 3 == 0 ? 2 : 1;
    for (int t = 0; t < times; ++t) map.mutate_or_create<std::uint32_t>(keys[i], arena, count);
    want[keys[i]] = times;
  }
  EXPECT_EQ(map.len(), keys.size());
  EXPECT_EQ(map.capacity(), 65'536u);  // 20,000 * 2 reached 32,768 once
  for (const auto& [key, n] : want) ASSERT_EQ(map.get<std::uint32_t>(key, arena), n) << key;

  std::map<std::string, std::uint32_t> seen;
  for (const auto& e : map.iter(arena)) {
    EXPECT_TRUE(seen.emplace(key_of(e), arena.read<std::uint32_t>(e.value_addr)).second);
  }
  EXPECT_EQ(seen, want);

  map.resize();
  EXPECT_EQ(map.capacity(), 131'072u);
  for (const auto& [key, n] : want) ASSERT_EQ(map.get<std::uint32_t>(key, arena), n) << key;
}

// The one-pass visit gives the iterator's entries in its order, on tables
// shorter than its lookout, about as long, and much longer.
TEST(SharedArenaHashMapTest, ForEachEntryVisitsWhatIterYieldsInItsOrder) {
  for (const int n : {0, 1, 3, 17, 40, 20'000}) {
    SCOPED_TRACE(n);
    MemoryArena arena;
    SharedArenaHashMap map;
    for (int i = 0; i < n; ++i) {
      map.mutate_or_create<std::uint32_t>("term" + std::to_string(i * 7919), arena, count);
    }
    std::vector<std::pair<std::string, Addr>> iterated;
    for (const auto& e : map.iter(arena)) iterated.emplace_back(key_of(e), e.value_addr);
    std::vector<std::pair<std::string, Addr>> visited;
    map.for_each_entry(arena, [&](const SharedArenaHashMap::Entry& e) {
      visited.emplace_back(key_of(e), e.value_addr);
    });
    EXPECT_EQ(visited.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(visited, iterated);
  }
}

TEST(SharedArenaHashMapTest, MapsShareOneArena) {
  MemoryArena arena;
  SharedArenaHashMap a;
  SharedArenaHashMap b;
  a.mutate_or_create<std::uint64_t>("key", arena, [](auto) { return std::uint64_t{1}; });
  b.mutate_or_create<std::uint16_t>("key", arena, [](auto) { return std::uint16_t{2}; });
  EXPECT_EQ(a.get<std::uint64_t>("key", arena), 1u);
  EXPECT_EQ(b.get<std::uint16_t>("key", arena), 2u);
  EXPECT_EQ(a.get<std::uint64_t>("nope", arena), std::nullopt);
}

// The indexing pattern: a per-term record holding a byte list whose blocks
// the update function appends to in the same arena as the map's entries.
TEST(SharedArenaHashMapTest, UpdateMayAllocateInTheSameArena) {
  struct Recorder {
    ExpUnrolledLinkedList list;
    std::uint32_t doc_freq;
  };
  MemoryArena arena;
  SharedArenaHashMap map;
  const std::vector<std::string> stream = {"the", "cat", "the", "hat", "the", "cat"};
  for (std::size_t doc = 0; doc < stream.size(); ++doc) {
    map.mutate_or_create<Recorder>(stream[doc], arena, [&](std::optional<Recorder> r) {
      Recorder rec = r.value_or(Recorder{});
      const std::uint8_t byte = static_cast<std::uint8_t>(doc);
      rec.list.extend_from_slice(arena, std::span(&byte, 1));
      ++rec.doc_freq;
      return rec;
    });
  }
  const std::map<std::string, std::vector<std::uint8_t>> want = {
      {"the", {0, 2, 4}}, {"cat", {1, 5}}, {"hat", {3}}};
  for (const auto& [term, docs] : want) {
    const auto rec = map.get<Recorder>(term, arena);
    ASSERT_TRUE(rec.has_value()) << term;
    EXPECT_EQ(rec->doc_freq, docs.size());
    std::vector<std::uint8_t> out;
    rec->list.read_to_end(arena, out);
    EXPECT_EQ(out, docs) << term;
  }
}

TEST(SharedArenaHashMapTest, EntriesCrossPageBoundaries) {
  // 60 KiB keys: a few fit per page, so entries land on many pages.
  MemoryArena arena;
  SharedArenaHashMap map;
  std::vector<std::string> keys;
  for (int i = 0; i < 60; ++i) keys.push_back(std::string(60 * 1024, static_cast<char>('A' + i)));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    map.mutate_or_create<std::uint64_t>(keys[i], arena, [&](auto) { return std::uint64_t{i}; });
  }
  EXPECT_GT(arena.num_pages(), 3u);
  for (std::size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(map.get<std::uint64_t>(keys[i], arena), i);
}

TEST(SharedArenaHashMapTest, OneBucketTableGrowsAtItsFirstInsert) {
  // One entry fills a one-bucket table: it grows before the insert returns,
  // so a lookup of a missing key finds an empty bucket.
  MemoryArena arena;
  SharedArenaHashMap map(1);
  EXPECT_EQ(map.get<std::uint32_t>("missing", arena), std::nullopt);
  map.mutate_or_create<std::uint32_t>("only", arena, count);
  EXPECT_EQ(map.capacity(), 8u);
  EXPECT_EQ(map.get<std::uint32_t>("only", arena), 1u);
  EXPECT_EQ(map.get<std::uint32_t>("missing", arena), std::nullopt);
}

}  // namespace
}  // namespace skelvan::stacker
