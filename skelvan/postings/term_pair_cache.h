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
// Two-way: each text of at most kMaxTextLen bytes has one set of two slots
// (one cache line), chosen by a hash of the text and the two field ids, and
// a text stored into a full set replaces the one stored there earlier. A
// segment's vocabulary fills a good part of the slots, and with one slot per
// text a word lost to any later word of its slot costs its next sighting
// the stem and both full lookups; two keep both words of most such pairs.
// Losing an entry costs only that, so the cache keeps a fixed size whatever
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
  static constexpr size_t kSetBits = 14;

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
  TermPairCache() : sets_(size_t{1} << kSetBits) {}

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

  // The key of a text given in the inline form of a token block (its
  // bytes, zeros, and its length in the 16th byte): the key's own layout,
  // read as two words.
  [[gnu::always_inline]] static Key key_of_inline_form(const char* form) {
    using stacker::key_hash_internal::load_le64;
    const auto* p = reinterpret_cast<const uint8_t*>(form);
    return {load_le64(p), load_le64(p + 8)};
  }

  // The recorders stored for the text of `key` going into `fields`, or
  // null. The pointer is good until the next insert or clear.
  [[gnu::always_inline]] const Recorders* find(Fields fields, Key key) const {
    const Set& set = sets_[set_of(fields, key)];
    if (set.slots[0].holds(fields, key)) return &set.slots[0].recorders;
    if (set.slots[1].holds(fields, key)) return &set.slots[1].recorders;
    return nullptr;
  }

  // Asks the CPU to fetch the set of the text of `key` going into
  // `fields`, for a find() a little later.
  void prefetch(Fields fields, Key key) const { __builtin_prefetch(&sets_[set_of(fields, key)]); }

  // Stores `recorders` for the text of `key` going into `fields`: in place
  // of what its set holds for that text, else of the text stored there
  // earlier.
  void insert(Fields fields, Key key, Recorders recorders) {
    Set& set = sets_[set_of(fields, key)];
    if (!set.slots[0].holds(fields, key)) set.slots[1] = set.slots[0];
    set.slots[0] = Slot{key, fields, recorders};
  }

  // Empties every slot, keeping the storage.
  void clear();

  // Bytes of the slots.
  size_t mem_usage() const { return sets_.size() * sizeof(Set); }

 private:
  struct Slot {
    Key key;
    Fields fields;  // 0 and 0: empty
    Recorders recorders;

    bool holds(Fields f, Key k) const { return key == k && fields == f; }
  };
  static_assert(sizeof(Slot) == 32);
  struct alignas(64) Set {
    Slot slots[2];  // the one stored later first
  };
  static_assert(sizeof(Set) == 64);

  // The set of a text: the high bits of a multiplicative hash, which every
  // bit of the key and of both field ids reaches. They are taken from the
  // products as they are: a mixing step after them (a shift, an exclusive
  // or and a multiplication, on every probe) kept no more texts worth its
  // cost, the misses of 1,000 notes' two-field passes going from 34,720 to
  // 34,960 without it.
  static size_t set_of(Fields fields, Key key) {
    const uint64_t mixed =
        (key.low * 0x9E3779B97F4A7C15) ^
        ((key.high ^ (uint64_t{fields.first} << 32 | fields.second)) * 0xC2B2AE3D27D4EB4F);
    return static_cast<size_t>(mixed >> (64 - kSetBits));
  }

  std::vector<Set> sets_;  // 2^kSetBits of them
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_TERM_PAIR_CACHE_H_
