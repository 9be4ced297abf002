// Open-addressing hash map from byte keys to fixed-size values whose entries
// live in a MemoryArena the caller passes to every call, so that several maps
// can share one arena and millions of keys cost no allocation each.
#ifndef SKELVAN_STACKER_SHARED_ARENA_HASH_MAP_H_
#define SKELVAN_STACKER_SHARED_ARENA_HASH_MAP_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "skelvan/stacker/fastcmp.h"
#include "skelvan/stacker/huge_page_memory.h"
#include "skelvan/stacker/key_hash.h"
#include "skelvan/stacker/memory_arena.h"

namespace skelvan::stacker {

// Keys are stored with a 16-bit length: longer keys are cut to this many bytes.
inline constexpr std::size_t kMaxKeyLen = 65535;

// One bucket of the table: the entry's Addr (kNullAddr when empty) and the
// 32-bit hash of its key, so that growing the table never reads the keys.
struct KeyValue {
  Addr key_value_addr = kNullAddr;
  std::uint32_t hash = 0;

  bool is_not_empty_ref() const { return key_value_addr != kNullAddr; }
};
static_assert(sizeof(KeyValue) == 8);

// The byte view of a text key.
inline std::span<const std::uint8_t> key_bytes(std::string_view key) {
  return {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()};
}

// Entry layout in the arena (one piece, at any alignment):
//   offset 0      2 bytes  key length k, unsigned little-endian
//   offset 2      k bytes  the key
//   offset 2 + k           the value, copied byte for byte
// The value's Addr is the entry's Addr + 2 + k.
//
// The table's length is a power of two, kept at most half full: the insert
// that brings len * 2 above length - 1 doubles it before it returns. Values
// are any trivially copyable type; one map must always be used with one type.
// Not thread-safe: a map belongs to the thread that uses it.
class SharedArenaHashMap {
 public:
  // One entry seen by iteration: its key bytes (inside the arena) and the
  // Addr of its value.
  struct Entry {
    std::span<const std::uint8_t> key;
    Addr value_addr;
  };
  class Iterator;
  class Range;

  // An empty map of 4 buckets.
  SharedArenaHashMap() : SharedArenaHashMap(4) {}

  // An empty map of `table_len` buckets. REQUIRES: table_len is a power of two.
  explicit SharedArenaHashMap(std::size_t table_len);

  // Inserts `key` with update(std::nullopt), or replaces its value v with
  // update(v); returns the Addr of the value. A key longer than kMaxKeyLen is
  // cut to its first kMaxKeyLen bytes. `update` (std::optional<V>) -> V runs
  // before anything is allocated for a new key, so it may allocate in `arena`.
  template <class V, class F>
  Addr mutate_or_create(std::span<const std::uint8_t> key, MemoryArena& arena, F&& update) {
    return mutate_or_create_hashed<V>(key, hash_of(key), arena, std::forward<F>(update));
  }
  // As mutate_or_create, with the key's hash_of computed beforehand.
  template <class V, class F>
  Addr mutate_or_create_hashed(std::span<const std::uint8_t> key, std::uint32_t hash,
                               MemoryArena& arena, F&& update);
  template <class V, class F>
  Addr mutate_or_create(std::string_view key, MemoryArena& arena, F&& update) {
    return mutate_or_create<V>(key_bytes(key), arena, std::forward<F>(update));
  }

  // A copy of `key`'s value, or none. Keys are cut as mutate_or_create cuts
  // them, so a long key finds the entry it was stored under.
  template <class V>
  std::optional<V> get(std::span<const std::uint8_t> key, const MemoryArena& arena) const;
  template <class V>
  std::optional<V> get(std::string_view key, const MemoryArena& arena) const {
    return get<V>(key_bytes(key), arena);
  }

  // The hash `key` is placed by.
  static std::uint32_t hash_of(std::span<const std::uint8_t> key) { return key_hash(cut_key(key)); }

  // Replaces the value v at `value_addr` (an address mutate_or_create or
  // find_value gave for a key of this map) with update(v), exactly as
  // mutate_or_create of that key would, without looking the key up again:
  // entries never move, so the address stays good for the map's life.
  template <class V, class F>
  void mutate_at(Addr value_addr, MemoryArena& arena, F&& update) {
    static_assert(std::is_trivially_copyable_v<V>, "arena values are copied byte for byte");
    const V updated = update(std::optional<V>(arena.read<V>(value_addr)));
    arena.write(value_addr, updated);
  }

  // As mutate_at, for an update that rewrites the value where it lies:
  // `update` gets the address of the value's sizeof(V) bytes in the arena
  // (at any alignment), so it can rewrite only the bytes that change.
  template <class V, class F>
  void update_in_place(Addr value_addr, MemoryArena& arena, F&& update) {
    update_in_place_at<V>(arena.data_at(value_addr, sizeof(V)), std::forward<F>(update));
  }

  // As update_in_place, for the value whose bytes `value` points to (found
  // from its address once, by a caller that touches it more than once).
  template <class V, class F>
  [[gnu::always_inline]] void update_in_place_at(std::uint8_t* value, F&& update) {
    static_assert(std::is_trivially_copyable_v<V>, "arena values are copied byte for byte");
    update(value);
  }

  // update_in_place_at of `value` then of `other` (each a value of this
  // map).
  template <class V, class V2, class F, class G>
  [[gnu::always_inline]] void update_two_in_place_at(std::uint8_t* value, F&& update,
                                                     std::uint8_t* other, G&& other_update) {
    static_assert(std::is_trivially_copyable_v<V> && std::is_trivially_copyable_v<V2>,
                  "arena values are copied byte for byte");
    update(value);
    other_update(other);
  }

  // The address of the value stored under `key` (whose hash_of is `hash`),
  // or none.
  std::optional<Addr> find_value(std::span<const std::uint8_t> key, std::uint32_t hash,
                                 const MemoryArena& arena) const {
    key = cut_key(key);
    const auto [bucket, found] = probe(key, hash, arena);
    if (!found) return std::nullopt;
    return table_[bucket].key_value_addr + 2 + static_cast<Addr>(key.size());
  }

  // Hints for callers that know their keys a little ahead: a key's bucket is
  // a random place in a large table and its entry a random place in the
  // arena, so fetching them while earlier keys are worked on hides most of
  // the wait. Asks the CPU to fetch the bucket a key of `hash` is first
  // looked for in...
  void prefetch_bucket(std::uint32_t hash) const {
    __builtin_prefetch(&table_[(hash + 1) & mask_], 1);
  }
  // ...and, once that bucket is likely in cache, the entry it holds.
  void prefetch_entry(std::uint32_t hash, const MemoryArena& arena) const {
    arena.prefetch(table_[(hash + 1) & mask_].key_value_addr);
  }

  // The entries in table order (which follows the hashes and the table size,
  // not insertion). Callers needing an order sort the entries themselves.
  Range iter(const MemoryArena& arena) const;

  // Calls visit(Entry) for every entry, in the order iter gives them, in
  // one pass over the buckets: for a caller that reads every entry at once
  // (a segment's flush gathers all its terms), without the iterator's
  // separate skips over empty buckets for its position and its lookout.
  template <class F>
  void for_each_entry(const MemoryArena& arena, F&& visit) const;

  // Doubles the table (to at least 8 buckets), placing each entry by its
  // stored hash; keys are neither rehashed nor read.
  void resize();

  std::size_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  // The number of buckets.
  std::size_t capacity() const { return table_.size(); }

  // Bytes held by the table: 8 per bucket. The entries' arena is counted by
  // its owner.
  std::size_t mem_usage() const { return table_.size() * sizeof(KeyValue); }

 private:
  // The bucket where `key` (already cut) is stored, or the empty bucket
  // where it belongs; and whether it was found. Probes at most every bucket
  // once: insertions keep an empty bucket, but a lookup of a missing key
  // must end whatever the table holds (it answers the table length, which
  // holds no bucket).
  // Inlined: every token of a text looks its term up here, and as a call a
  // quarter of the lookup's instructions saved and restored registers.
  [[gnu::always_inline]] std::pair<std::size_t, bool> probe(std::span<const std::uint8_t> key,
                                                            std::uint32_t hash,
                                                            const MemoryArena& arena) const {
    std::size_t bucket = hash;
    for (std::size_t probes = 0; probes < table_.size(); ++probes) {
      bucket = (bucket + 1) & mask_;
      const KeyValue& kv = table_[bucket];
      if (!kv.is_not_empty_ref()) return {bucket, false};
      if (kv.hash == hash &&
          fastcmp::fast_short_slice_compare(stored_key(kv.key_value_addr, arena), key)) {
        return {bucket, true};
      }
    }
    return {table_.size(), false};
  }

  // The key bytes of the entry at `entry`.
  static std::span<const std::uint8_t> stored_key(Addr entry, const MemoryArena& arena) {
    const std::uint8_t* p = arena.data_at(entry, 2);
    const std::size_t len = p[0] | static_cast<std::size_t>(p[1]) << 8;
    return arena.bytes_at(entry + 2, len);
  }

  static std::span<const std::uint8_t> cut_key(std::span<const std::uint8_t> key) {
    return key.size() > kMaxKeyLen ? key.first(kMaxKeyLen) : key;
  }

  // Writes a new entry for `key` with `value_size` bytes of room in `arena`,
  // records it in `bucket` and returns the value's Addr.
  Addr insert_entry(std::size_t bucket, std::span<const std::uint8_t> key, std::uint32_t hash,
                    std::size_t value_size, MemoryArena& arena);

  // Whether half the buckets hold entries: the growth check made after
  // every insertion. Only an insertion can make it true, so the updates of
  // keys found (every repeated word of a text) skip it, and the table
  // grows at the same call whichever way a term is reached. From the mask,
  // which every probe reads anyway (table_.size() is mask_ + 1).
  bool half_full() const { return len_ * 2 > mask_; }

  // Length a power of two; at most half full before an insert. Probed at
  // random for every token, so large tables sit on huge pages.
  std::vector<KeyValue, HugePageAllocator<KeyValue>> table_;
  std::size_t mask_;     // table_.size() - 1
  std::size_t len_ = 0;  // number of entries
};

// Forward iteration over the occupied buckets, yielding Entry values.
class SharedArenaHashMap::Iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Entry;

  Iterator() = default;
  Iterator(const SharedArenaHashMap* map, const MemoryArena* arena, std::size_t bucket)
      : map_(map), arena_(arena), bucket_(bucket), ahead_(bucket) {
    skip_empty(bucket_);
    // The lookout starts kPrefetchAhead entries in front, each asked for.
    ahead_ = bucket_;
    for (std::size_t i = 0; i < kPrefetchAhead && ahead_ < map_->table_.size(); ++i) {
      advance_ahead();
    }
  }

  Entry operator*() const {
    const Addr entry = map_->table_[bucket_].key_value_addr;
    const std::span<const std::uint8_t> key = stored_key(entry, *arena_);
    return Entry{key, entry + 2 + static_cast<Addr>(key.size())};
  }
  Iterator& operator++() {
    ++bucket_;
    skip_empty(bucket_);
    if (ahead_ < map_->table_.size()) advance_ahead();
    return *this;
  }
  Iterator operator++(int) {
    Iterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const Iterator& other) const { return bucket_ == other.bucket_; }

 private:
  void skip_empty(std::size_t& bucket) const {
    while (bucket < map_->table_.size() && !map_->table_[bucket].is_not_empty_ref()) ++bucket;
  }

  // Entries sit at random places in the arena: the lookout runs a fixed
  // number of entries (not buckets: a table may be mostly empty) in front of
  // the current one and asks for each entry it passes, which hides most of
  // each entry's wait behind the work on the ones before it. The table
  // itself is read in order, which the CPU foresees.
  void advance_ahead() {
    ++ahead_;
    skip_empty(ahead_);
    if (ahead_ < map_->table_.size()) arena_->prefetch(map_->table_[ahead_].key_value_addr);
  }

  // How many entries ahead of the current one an entry is asked for.
  static constexpr std::size_t kPrefetchAhead = 16;

  const SharedArenaHashMap* map_ = nullptr;
  const MemoryArena* arena_ = nullptr;
  std::size_t bucket_ = 0;  // the current occupied bucket, or the table length at the end
  std::size_t ahead_ = 0;   // the occupied bucket kPrefetchAhead entries on, or the table length
};

// The entries of one map, for range-for.
class SharedArenaHashMap::Range {
 public:
  Range(const SharedArenaHashMap* map, const MemoryArena* arena) : map_(map), arena_(arena) {}
  Iterator begin() const { return Iterator(map_, arena_, 0); }
  Iterator end() const { return Iterator(map_, arena_, map_->table_.size()); }

 private:
  const SharedArenaHashMap* map_;
  const MemoryArena* arena_;
};

inline SharedArenaHashMap::Range SharedArenaHashMap::iter(const MemoryArena& arena) const {
  return Range(this, &arena);
}

template <class F>
void SharedArenaHashMap::for_each_entry(const MemoryArena& arena, F&& visit) const {
  // The buckets are read a run at a time and the run's occupied ones
  // gathered without a branch (the table is a quarter to half full, so a
  // test per bucket would mispredict at every other one). Entries sit at
  // random places in the arena: each run's are asked for as soon as they are
  // gathered, one run before they are read, which hides most of each wait
  // behind the work on the run before.
  constexpr std::size_t kRun = 64;
  const KeyValue* const table = table_.data();
  const std::size_t size = table_.size();
  Addr runs[2][kRun];
  std::size_t run_len[2] = {0, 0};
  const auto gather = [&](std::size_t run_start, Addr* out) {
    const std::size_t run_end = std::min(run_start + kRun, size);
    std::size_t n = 0;
    for (std::size_t bucket = run_start; bucket < run_end; ++bucket) {
      const Addr entry = table[bucket].key_value_addr;
      out[n] = entry;
      n += entry != kNullAddr;
    }
    for (std::size_t i = 0; i < n; ++i) arena.prefetch(out[i]);
    return n;
  };
  if (size != 0) run_len[0] = gather(0, runs[0]);
  for (std::size_t run_start = 0, r = 0; run_start < size; run_start += kRun, r ^= 1) {
    if (run_start + kRun < size) run_len[r ^ 1] = gather(run_start + kRun, runs[r ^ 1]);
    for (std::size_t i = 0; i < run_len[r]; ++i) {
      const Addr entry = runs[r][i];
      const std::span<const std::uint8_t> key = stored_key(entry, arena);
      visit(Entry{key, entry + 2 + static_cast<Addr>(key.size())});
    }
  }
}

template <class V, class F>
Addr SharedArenaHashMap::mutate_or_create_hashed(std::span<const std::uint8_t> key,
                                                 std::uint32_t hash, MemoryArena& arena,
                                                 F&& update) {
  static_assert(std::is_trivially_copyable_v<V>, "arena values are copied byte for byte");
  key = cut_key(key);
  const auto [bucket, found] = probe(key, hash, arena);
  if (found) {
    const Addr value_addr = table_[bucket].key_value_addr + 2 + static_cast<Addr>(key.size());
    const V updated = update(std::optional<V>(arena.read<V>(value_addr)));
    arena.write(value_addr, updated);
    return value_addr;
  }
  const V created = update(std::optional<V>());
  const Addr value_addr = insert_entry(bucket, key, hash, sizeof(V), arena);
  arena.write(value_addr, created);
  // Grown as soon as an insertion fills half the table: then no other call
  // needs the check, as an update of a key found never fills a bucket.
  if (half_full()) resize();
  return value_addr;
}

template <class V>
std::optional<V> SharedArenaHashMap::get(std::span<const std::uint8_t> key,
                                         const MemoryArena& arena) const {
  static_assert(std::is_trivially_copyable_v<V>, "arena values are copied byte for byte");
  key = cut_key(key);
  const auto [bucket, found] = probe(key, key_hash(key), arena);
  if (!found) return std::nullopt;
  return arena.read<V>(table_[bucket].key_value_addr + 2 + static_cast<Addr>(key.size()));
}

}  // namespace skelvan::stacker

#endif  // SKELVAN_STACKER_SHARED_ARENA_HASH_MAP_H_
