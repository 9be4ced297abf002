// sort_term_entries: puts a segment's term entries in the order its
// dictionaries are written in: by field, path's ordered id, then bytes.
#ifndef SKELVAN_POSTINGS_TERM_ENTRY_SORT_H_
#define SKELVAN_POSTINGS_TERM_ENTRY_SORT_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "skelvan/postings/postings_writer.h"

namespace skelvan::postings {

// The first 8 of the bytes of `key` from `start` on, big-endian and
// zero-padded: TermEntry::order_prefix of a term whose bytes end its key.
// The bytes before `start` (the key's header) let a term shorter than 8
// bytes be read as one load. REQUIRES: start <= key.size().
uint64_t term_order_prefix(std::span<const uint8_t> key, size_t start);

// Sorts `terms` by field, ordered path id and bytes (shorter first when one
// is the other's start). REQUIRES: each entry's order_prefix is
// term_order_prefix of its bytes, and no two entries share field, path and
// bytes (the order is then total, so any correct sort gives this one).
void sort_term_entries(std::span<TermEntry> terms);

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_TERM_ENTRY_SORT_H_
