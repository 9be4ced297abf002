// ShortTokenCache: where the term of a short token of one field is
// recorded, found from the token's text in one probe.
//
// A field indexed on its own (PostingsWriter::index_blocks), such as a file
// name's n-grams, brings back the same short texts again and again within a
// segment: after a text's first sighting the cache gives its term's recorder
// at once, where the term index would hash the term and probe a random place
// of a large table, then compare the key stored there.
//
// Texts of at most kMaxTextLen bytes; each has one set of four slots (one
// cache line), chosen by a hash of the text and the field id, and a text
// stored into a full set replaces the one stored there first. Losing an
// entry costs only the term index's lookup at the text's next sighting, so
// the cache keeps a fixed size whatever the vocabulary: 16 bytes per slot,
// 512 KiB in all: a segment's file names give many n-grams seen once, and
// with a quarter of the slots they pushed out so many that came back that
// about half the lookups the cache did not spare were of texts it had held.
// Its addresses belong to one segment's term index; clear() before the
// next segment's first use. Belongs to the thread that writes the segment.
#ifndef SKELVAN_POSTINGS_SHORT_TOKEN_CACHE_H_
#define SKELVAN_POSTINGS_SHORT_TOKEN_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "skelvan/stacker/key_hash.h"
#include "skelvan/stacker/memory_arena.h"

namespace skelvan::postings {

class ShortTokenCache {
 public:
  // The longest text the cache holds: its bytes and its length fill 8.
  static constexpr size_t kMaxTextLen = 7;
  static constexpr size_t kSetBits = 13;
  static constexpr size_t kWays = 4;

  // A cache of empty slots.
  ShortTokenCache() : sets_(size_t{1} << kSetBits) {}

  // The key of a text given in the inline form of a token block (its bytes,
  // zeros, and its length in the 16th byte), or none when the text is
  // longer than kMaxTextLen: the text's bytes in order, the first lowest,
  // and its length in the highest byte. Two texts have equal keys only when
  // equal.
  [[gnu::always_inline]] static std::optional<uint64_t> key_of_inline_form(const char* form) {
    const auto* p = reinterpret_cast<const uint8_t*>(form);
    const uint64_t size = p[15];
    if (size > kMaxTextLen) return std::nullopt;
    return stacker::key_hash_internal::load_le64(p) | size << 56;
  }

  // The recorder's address stored for the text of `key` in `field`, or
  // null. The pointer is good until the next insert or clear.
  [[gnu::always_inline]] const stacker::Addr* find(uint32_t field, uint64_t key) const {
    const Set& set = sets_[set_of(field, key)];
    const uint32_t tag = field + 1;
    for (const Slot& slot : set.slots) {
      if (slot.key == key && slot.field_tag == tag) return &slot.recorder;
    }
    return nullptr;
  }

  // Stores `recorder` for the text of `key` in `field`, in place of the
  // oldest text of its set. REQUIRES: find(field, key) is null.
  void insert(uint32_t field, uint64_t key, stacker::Addr recorder) {
    Set& set = sets_[set_of(field, key)];
    for (size_t i = kWays - 1; i > 0; --i) set.slots[i] = set.slots[i - 1];
    set.slots[0] = Slot{key, field + 1, recorder};
  }

  // Empties every slot, keeping the storage.
  void clear();

  // Bytes of the slots.
  size_t mem_usage() const { return sets_.size() * sizeof(Set); }

 private:
  struct Slot {
    uint64_t key = 0;
    uint32_t field_tag = 0;  // the field id + 1; 0: empty
    stacker::Addr recorder = stacker::kNullAddr;
  };
  static_assert(sizeof(Slot) == 16);
  struct alignas(64) Set {
    Slot slots[kWays];  // the one stored last first
  };
  static_assert(sizeof(Set) == 64);

  // The set of a text: the high bits of a multiplicative hash, which every
  // bit of the key and of the field id reaches, taken from the product as
  // it is (as TermPairCache's: a mixing step after it cost four
  // instructions a probe and kept no more texts worth them).
  static size_t set_of(uint32_t field, uint64_t key) {
    const uint64_t mixed = (key ^ uint64_t{field} << 32) * 0x9E3779B97F4A7C15;
    return static_cast<size_t>(mixed >> (64 - kSetBits));
  }

  std::vector<Set> sets_;  // 2^kSetBits of them
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_SHORT_TOKEN_CACHE_H_
