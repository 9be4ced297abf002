// TermPairCache: where the two terms of a token indexed into two fields at
// once are recorded, found from the token's text in one probe.
//
// A text that one field analyses with a stemming chain and another field
// with the same chain without its stemmer is indexed in one pass
// (PostingsWriter::index_text_and_twin): each token gives a term of the
// first field (its stem) and a term of the second (its text as it came to
// the stemmer). Both terms follow from that text alone, so after a word's
// first sighting in a segment the cache gives the addresses of both
// recorders at once: one probe of a small table instead of a stem lookup
// and two lookups of the term index, each a random place in a large one.
//
// Direct-mapped: each text of at most kMaxTextLen bytes has one slot,
// chosen by a hash of the text and the two field ids, and a later text
// that falls on a taken slot replaces it. Losing an entry costs only the
// next sighting's full lookups, so the cache keeps a fixed size whatever
// the vocabulary: 32 bytes per slot, 1 MiB in all. Its addresses belong to
// one segment's term index; clear() before the next segment's first use.
// Belongs to the thread that writes the segment.
#ifndef SKELVAN_POSTINGS_TERM_PAIR_CACHE_H_
#define SKELVAN_POSTINGS_TERM_PAIR_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "skelvan/stacker/key_hash.h"
#include "skelvan/stacker/memory_arena.h"

namespace skelvan::postings {

class TermPairCache {
 public:
  // The longest text the cache holds: its bytes and its length fill 16.
  static constexpr size_t kMaxTextLen = 15;
  static constexpr size_t kSlotBits = 15;

  // A text of at most kMaxTextLen bytes as two words: its bytes in order,
  // zero-padded, the low word's lowest byte first, and its length in the
  // high word's highest byte. Two texts have equal keys only when equal.
  struct Key {
    uint64_t low = 0;
    uint64_t high = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };

  // The two fields a text goes into: `first` analyses it whole, `second`
  // takes its tokens before the first's last filter. REQUIRES: first != second
  // (an empty slot holds 0 and 0).
  struct Fields {
    uint32_t first = 0;
    uint32_t second = 0;
    friend bool operator==(const Fields&, const Fields&) = default;
  };

  // The values of the two terms of a token in the term index: the first
  // field's term's and the second field's.
  struct Recorders {
    stacker::Addr first = stacker::kNullAddr;
    stacker::Addr second = stacker::kNullAddr;
  };

  // A cache of empty slots.
  TermPairCache() : slots_(size_t{1} << kSlotBits) {}

  // The key of `text`, or none when it is longer than kMaxTextLen. Reads
  // no byte outside the text.
  [[gnu::always_inline]] static std::optional<Key> key_of(std::string_view text) {
    using stacker::key_hash_internal::load_le32;
    using stacker::key_hash_internal::load_le64;
    const size_t n = text.size();
    if (n > kMaxTextLen) return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    Key key;
    // Overlapping loads at both ends hold every byte without a byte loop,
    // each byte shifted to its place (where two loads hold it, both put
    // the same byte there).
    if (n >= 8) {
      key.low = load_le64(p);
      if (n > 8) key.high = load_le64(p + n - 8) >> (8 * (16 - n));
    } else if (n >= 4) {
      key.low = load_le32(p) | load_le32(p + n - 4) << (8 * (n - 4));
    } else if (n > 0) {
      key.low = uint64_t{p[0]} | uint64_t{p[n / 2]} << (8 * (n / 2)) |
                uint64_t{p[n - 1]} << (8 * (n - 1));
    }
    key.high |= uint64_t{n} << 56;
    return key;
  }

  // The recorders stored for the text of `key` going into `fields`, or
  // null. The pointer is good until the next insert or clear.
  [[gnu::always_inline]] const Recorders* find(Fields fields, Key key) const {
    const Slot& slot = slots_[slot_of(fields, key)];
    if (slot.key == key && slot.fields == fields) return &slot.recorders;
    return nullptr;
  }

  // Asks the CPU to fetch the slot of the text of `key` going into
  // `fields`, for a find() a little later.
  void prefetch(Fields fields, Key key) const { __builtin_prefetch(&slots_[slot_of(fields, key)]); }

  // Stores `recorders` for the text of `key` going into `fields`, in place
  // of whatever its slot held.
  void insert(Fields fields, Key key, Recorders recorders) {
    slots_[slot_of(fields, key)] = Slot{key, fields, recorders};
  }

  // Empties every slot, keeping the storage.
  void clear();

  // Bytes of the slots.
  size_t mem_usage() const { return slots_.size() * sizeof(Slot); }

 private:
  struct Slot {
    Key key;
    Fields fields;  // 0 and 0: empty
    Recorders recorders;
  };
  static_assert(sizeof(Slot) == 32);

  // The slot of a text: the high bits of a multiplicative hash, which every
  // bit of the key and of both field ids reaches.
  static size_t slot_of(Fields fields, Key key) {
    const uint64_t mixed =
        (key.low * 0x9E3779B97F4A7C15) ^
        ((key.high ^ (uint64_t{fields.first} << 32 | fields.second)) * 0xC2B2AE3D27D4EB4F);
    return static_cast<size_t>((mixed ^ (mixed >> 29)) * 0x94D049BB133111EB >> (64 - kSlotBits));
  }

  std::vector<Slot> slots_;  // 2^kSlotBits of them
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_TERM_PAIR_CACHE_H_
