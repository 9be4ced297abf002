/*
 * Inserting writes the key to the arena and a bucket to the table, while growing rearranges
 * buckets alone, so a resize makes bucket indexes stale but no Addr.
 */
#include "skelvan/stacker/shared_arena_hash_map.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::stacker {

SharedArenaHashMap::SharedArenaHashMap(std::size_t table_len)
    : table_(table_len), mask_(table_len - 1) {
  // has_single_bit is false for 0, so a table without buckets fails here too.
  SKELVAN_CHECK(std::has_single_bit(table_len), "hash map: table length is not a power of two");
}

void SharedArenaHashMap::resize() {
  const std::size_t new_len = std::max<std::size_t>(table_.size() * 2, 8);
  auto old = std::exchange(table_, decltype(table_)(new_len));
  mask_ = new_len - 1;
  for (const KeyValue& kv : old) {
    if (!kv.is_not_empty_ref()) continue;
    std::size_t bucket = kv.hash;
    do {
      // Must step as probe does, from one past the hash: with 8 buckets, hash 7 tries bucket 0
      // first. Stored keys are distinct, so none are compared.
      bucket = (bucket + 1) & mask_;
    } while (table_[bucket].is_not_empty_ref());
    table_[bucket] = kv;
  }
}

Addr SharedArenaHashMap::insert_entry(std::size_t bucket, std::span<const std::uint8_t> key,
                                      std::uint32_t hash, std::size_t value_size,
                                      MemoryArena& arena) {
  const Addr entry = arena.allocate_space(2 + key.size() + value_size);
  std::uint8_t* p = arena.data_at(entry, 2 + key.size());
  p[0] = static_cast<std::uint8_t>(key.size());
  p[1] = static_cast<std::uint8_t>(key.size() >> 8);
  if (!key.empty()) std::memcpy(p + 2, key.data(), key.size());
  table_[bucket] = KeyValue{entry, hash};
  ++len_;
  // The value's bytes are still unset; the caller writes them.
  return entry + 2 + static_cast<Addr>(key.size());
}

}  // namespace skelvan::stacker
