// A SharedArenaHashMap together with the MemoryArena that holds its entries.
#ifndef SKELVAN_STACKER_ARENA_HASH_MAP_H_
#define SKELVAN_STACKER_ARENA_HASH_MAP_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "skelvan/stacker/memory_arena.h"
#include "skelvan/stacker/shared_arena_hash_map.h"

namespace skelvan::stacker {

// The hash map of shared_arena_hash_map.h owning its arena: the same
// operations, without the arena argument. Not thread-safe.
class ArenaHashMap {
 public:
  using Entry = SharedArenaHashMap::Entry;

  // An empty map of 4 buckets with a new arena in ordinary pages: a map
  // made small is expected to stay small (memory_arena.h, ArenaPages).
  ArenaHashMap() : arena_(ArenaPages::kOrdinary) {}

  // An empty map with a new arena in huge pages and a table of the largest
  // power of two not above `capacity` buckets. Aborts when capacity is 0.
  static ArenaHashMap with_capacity(std::size_t capacity);

  // As SharedArenaHashMap::mutate_or_create, in the map's own arena.
  template <class V, class F>
  Addr mutate_or_create(std::span<const std::uint8_t> key, F&& update) {
    return map_.mutate_or_create<V>(key, arena_, std::forward<F>(update));
  }
  template <class V, class F>
  Addr mutate_or_create(std::string_view key, F&& update) {
    return map_.mutate_or_create<V>(key, arena_, std::forward<F>(update));
  }

  // As SharedArenaHashMap::mutate_or_create_hashed, find_value, mutate_at,
  // update_in_place, update_in_place_at, update_two_in_place_at and the
  // prefetch hints.
  template <class V, class F>
  Addr mutate_or_create_hashed(std::span<const std::uint8_t> key, std::uint32_t hash, F&& update) {
    return map_.mutate_or_create_hashed<V>(key, hash, arena_, std::forward<F>(update));
  }
  std::optional<Addr> find_value(std::span<const std::uint8_t> key, std::uint32_t hash) const {
    return map_.find_value(key, hash, arena_);
  }
  template <class V, class F>
  void mutate_at(Addr value_addr, F&& update) {
    map_.mutate_at<V>(value_addr, arena_, std::forward<F>(update));
  }
  template <class V, class F>
  void update_in_place(Addr value_addr, F&& update) {
    map_.update_in_place<V>(value_addr, arena_, std::forward<F>(update));
  }
  template <class V, class F>
  [[gnu::always_inline]] void update_in_place_at(std::uint8_t* value, F&& update) {
    map_.update_in_place_at<V>(value, std::forward<F>(update));
  }
  template <class V, class V2, class F, class G>
  [[gnu::always_inline]] void update_two_in_place_at(std::uint8_t* value, F&& update,
                                                     std::uint8_t* other, G&& other_update) {
    map_.update_two_in_place_at<V, V2>(value, std::forward<F>(update), other,
                                       std::forward<G>(other_update));
  }
  // Where the sizeof(V) bytes of the value at `value_addr` (an Addr given
  // by this map) lie, valid for the map's life: entries never move.
  template <class V>
  std::uint8_t* value_data(Addr value_addr) {
    return arena_.data_at(value_addr, sizeof(V));
  }
  void prefetch_bucket(std::uint32_t hash) const { map_.prefetch_bucket(hash); }
  void prefetch_entry(std::uint32_t hash) const { map_.prefetch_entry(hash, arena_); }
  // Asks the CPU to fetch the value at `value_addr` of this map's arena.
  [[gnu::always_inline]] void prefetch_value(Addr value_addr) const { arena_.prefetch(value_addr); }

  // As SharedArenaHashMap::get.
  template <class V>
  std::optional<V> get(std::span<const std::uint8_t> key) const {
    return map_.get<V>(key, arena_);
  }
  template <class V>
  std::optional<V> get(std::string_view key) const {
    return map_.get<V>(key, arena_);
  }

  // As SharedArenaHashMap::iter: (key bytes, value Addr) in table order.
  SharedArenaHashMap::Range iter() const { return map_.iter(arena_); }
  // As SharedArenaHashMap::for_each_entry.
  template <class F>
  void for_each_entry(F&& visit) const {
    map_.for_each_entry(arena_, std::forward<F>(visit));
  }

  // A copy of the value at `value_addr` (an Addr given by this map).
  template <class V>
  V read(Addr value_addr) const {
    return arena_.read<V>(value_addr);
  }

  void resize() { map_.resize(); }
  std::size_t len() const { return map_.len(); }
  bool is_empty() const { return map_.is_empty(); }
  std::size_t capacity() const { return map_.capacity(); }

  // Bytes held: the arena's pages (kPageSize each) plus 8 per bucket.
  std::size_t mem_usage() const { return arena_.mem_usage() + map_.mem_usage(); }
  // Bytes held: what the arena handed out plus 8 per bucket.
  std::size_t bytes_held() const { return arena_.bytes_held() + map_.mem_usage(); }

  const SharedArenaHashMap& map() const { return map_; }
  const MemoryArena& arena() const { return arena_; }

 private:
  explicit ArenaHashMap(std::size_t table_len) : map_(table_len), arena_(ArenaPages::kHuge) {}

  SharedArenaHashMap map_;  // the table
  MemoryArena arena_;       // the map's keys and values, and nothing else
};

}  // namespace skelvan::stacker

#endif  // SKELVAN_STACKER_ARENA_HASH_MAP_H_
