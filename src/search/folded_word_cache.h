// FoldedWordCache: the token text a word beyond ASCII becomes, by the
// word's bytes as the note has them.
//
// Such a word takes the long way through the analyzers: normalization to
// composed form, removal of combining marks, Unicode lower-casing and ASCII
// folding, each a pass over its characters through the character database,
// about twenty times what an ASCII word costs. The result depends on the
// word's bytes alone, and notes in other languages repeat their words as
// English notes do, so a thread remembers what its recent words became.
//
// Direct-mapped: a word of at most kMaxWordBytes bytes has one slot, and a
// word stored there later replaces it. The table starts at 4 KiB, so that a
// thread that meets a few such words stays cheap, and grows while it keeps
// missing, up to 128 KiB. Longer words (a Russian or Greek word of eight
// letters or more is 16 bytes or more) have a direct-mapped table of their
// own, 64 KiB, allocated at the first such word: they came to about one in
// six words beyond ASCII and each took the long way every time.
#ifndef VELMO_SEARCH_FOLDED_WORD_CACHE_H_
#define VELMO_SEARCH_FOLDED_WORD_CACHE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "skelvan/tokenizer/stemmer.h"

namespace velmo::search {

class FoldedWordCache {
 public:
  // The longest word, and the longest token text, a slot holds.
  static constexpr size_t kMaxWordBytes = skelvan::tokenizer::StemKey::kMaxBytes;
  static constexpr size_t kMaxTextBytes = 15;

  FoldedWordCache() : slots_(size_t{1} << kFirstSlotBits) {}

  // The token text stored for the word whose key is `key`
  // (StemKey::of(word)), or none. The view is good until the next put().
  std::optional<std::string_view> find(const skelvan::tokenizer::StemKey& key) const {
    const Slot& slot = slots_[slot_index(key)];
    if (!(slot.key == key)) return std::nullopt;
    return std::string_view(slot.text, slot.size);
  }

  // Remembers `text` as what the word of `key` becomes, which find() just
  // missed; a text longer than kMaxTextBytes is not kept.
  void put(const skelvan::tokenizer::StemKey& key, std::string_view text) {
    if (text.size() > kMaxTextBytes) return;
    if (++misses_ >= kGrowAfterMisses * slots_.size() && slot_bits_ < kMaxSlotBits) grow();
    Slot& slot = slots_[slot_index(key)];
    slot.key = key;
    slot.size = static_cast<uint8_t>(text.size());
    std::memcpy(slot.text, text.data(), text.size());
  }

  // The longest word, and the longest token text, the table of longer
  // words holds.
  static constexpr size_t kMaxLongBytes = 63;

  // Whether `word` is one for the table of longer words.
  static bool long_cacheable(std::string_view word) {
    return word.size() > kMaxWordBytes && word.size() <= kMaxLongBytes;
  }

  // The token text stored for `word`, or none. The view is good until the
  // next put_long(). REQUIRES: long_cacheable(word).
  std::optional<std::string_view> find_long(std::string_view word) const {
    if (long_slots_.empty()) return std::nullopt;
    const LongSlot& slot = long_slots_[long_index(word)];
    if (std::string_view(slot.word, slot.word_size) != word) return std::nullopt;
    return std::string_view(slot.text, slot.text_size);
  }

  // Remembers `text` as what `word` becomes, which find_long() just missed,
  // in place of the word its slot held; a text longer than kMaxLongBytes is
  // not kept. REQUIRES: long_cacheable(word).
  void put_long(std::string_view word, std::string_view text) {
    if (text.size() > kMaxLongBytes) return;
    if (long_slots_.empty()) long_slots_.resize(kLongSlots);
    LongSlot& slot = long_slots_[long_index(word)];
    slot.word_size = static_cast<uint8_t>(word.size());
    slot.text_size = static_cast<uint8_t>(text.size());
    std::memcpy(slot.word, word.data(), word.size());
    std::memcpy(slot.text, text.data(), text.size());
  }

  // Bytes of the slots.
  size_t mem_usage() const {
    return slots_.size() * sizeof(Slot) + long_slots_.size() * sizeof(LongSlot);
  }

 private:
  static constexpr unsigned kFirstSlotBits = 7;  // 128 slots, 4 KiB
  static constexpr unsigned kMaxSlotBits = 12;   // 4,096 slots, 128 KiB
  static constexpr unsigned kGrowthBits = 2;     // each growth quadruples
  static constexpr size_t kGrowAfterMisses = 2;  // misses per slot before growing

  struct Slot {
    skelvan::tokenizer::StemKey key;  // all zero: empty (no word has length 0)
    uint8_t size = 0;                 // of the text
    char text[kMaxTextBytes];
  };
  static_assert(sizeof(Slot) == 32);

  // A word of 16 to 63 bytes and its text. A word size of 0: empty.
  struct LongSlot {
    uint8_t word_size = 0;
    uint8_t text_size = 0;
    char word[kMaxLongBytes];
    char text[kMaxLongBytes];
  };
  static_assert(sizeof(LongSlot) == 128);
  static constexpr size_t kLongSlots = 512;  // 64 KiB

  static size_t long_index(std::string_view word) {
    return std::hash<std::string_view>{}(word) % kLongSlots;
  }

  size_t slot_index(const skelvan::tokenizer::StemKey& key) const {
    uint64_t h = (key.lo * 0x9E3779B97F4A7C15ULL) ^ (key.hi * 0xC2B2AE3D27D4EB4FULL);
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ULL;
    return static_cast<size_t>(h >> (64 - slot_bits_));
  }

  // A larger, empty table: the words that matter come back soon.
  void grow() {
    slot_bits_ = std::min(slot_bits_ + kGrowthBits, kMaxSlotBits);
    slots_.assign(size_t{1} << slot_bits_, Slot{});
    misses_ = 0;
  }

  std::vector<Slot> slots_;
  unsigned slot_bits_ = kFirstSlotBits;  // slots_.size() is 2^slot_bits_
  size_t misses_ = 0;                    // since the last growth
  std::vector<LongSlot> long_slots_;     // kLongSlots of them once a long word came, else none
};

}  // namespace velmo::search

#endif  // VELMO_SEARCH_FOLDED_WORD_CACHE_H_
