// sort_term_entries: puts a segment's term entries in the order its
// dictionaries are written in: by field, path's ordered id, then bytes.
#ifndef SKELVAN_POSTINGS_TERM_ENTRY_SORT_H_
#define SKELVAN_POSTINGS_TERM_ENTRY_SORT_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "skelvan/postings/postings_writer.h"

namespace skelvan::postings {

// The first 8 of the bytes of `key` from `start` on, big-endian and
// zero-padded: TermEntry::order_prefix of a term whose bytes end its key.
// The bytes before `start` (the key's header) let a term shorter than 8
// bytes be read as one load. Inline: it is taken for every term of a
// segment. REQUIRES: start <= key.size().
inline uint64_t term_order_prefix(std::span<const uint8_t> key, size_t start) {
  const auto load_be64 = [](const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, sizeof(value));
    if constexpr (std::endian::native == std::endian::little) value = std::byteswap(value);
    return value;
  };
  const size_t n = key.size() - start;
  if (n >= 8) return load_be64(key.data() + start);
  if (n == 0) return 0;
  // The key's last 8 bytes, of which the term's n are the low ones.
  if (key.size() >= 8) return load_be64(key.data() + key.size() - 8) << (8 * (8 - n));
  uint64_t prefix = 0;
  for (size_t i = 0; i < n; ++i) prefix |= uint64_t{key[start + i]} << (56 - 8 * i);
  return prefix;
}

// Sorts `terms` by field, ordered path id and bytes (shorter first when one
// is the other's start). REQUIRES: each entry's order_prefix is
// term_order_prefix of its bytes, and no two entries share field, path and
// bytes (the order is then total, so any correct sort gives this one).
void sort_term_entries(std::span<TermEntry> terms);

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_TERM_ENTRY_SORT_H_
